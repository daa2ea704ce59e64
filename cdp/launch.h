#pragma once
// Starting the browser with remote debugging and finding its browser-level
// WebSocket address through http://127.0.0.1:<port>/json/version.
// Window thread; every call blocks for at most its time-out.
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace lw {
class ChildProcess;
}

// [Browser] values that shape the command line beyond the fixed part.
struct ChromeLaunchOptions {
  std::string extraArgs;  // [Browser] ExtraArgs, appended as written
  std::string headless;   // [Browser] Headless: "" automatic, "0", "1"
  std::string log_folder; // where the browser's own output goes while the log is kept
  // Off only where a loopback stub stands in for the browser's endpoint: to
  // the check, that stub is a program holding the port.
  bool check_port = true;
};

// The fixed command line: the quoted executable, the debugging port, the
// quoted profile folder and the window switches.
std::string ChromeCommandLine(const std::string& exe, const std::string& profileDir, int port);

// Switches added on this machine: --no-sandbox when running as root,
// --headless=new without a display (or when forced); none that extraArgs
// already holds.
std::vector<std::string> ChromeDefaultSwitches(const ChromeLaunchOptions& options, bool runningAsRoot,
                                               bool hasDisplay);

// The fixed line, then options.extraArgs, then the default switches (each
// one logged). On success, when `process` is given, stores the child there. On failure returns false with the system's text in
// `error` (when given).
bool LaunchChrome(const std::string& exe, const std::string& profileDir, int port,
                  std::shared_ptr<lw::ChildProcess>* process, const ChromeLaunchOptions& options = {},
                  std::string* error = nullptr);

// What stands in the way of starting the browser as configured, found
// before starting it: the debugging port already has a listener, another
// browser holds the profile, or a headful browser would get a display it
// cannot open. Empty when nothing does. One English sentence for the user.
std::string ChromeStartObstacle(const std::string& profileDir, int port, const ChromeLaunchOptions& options);

// A fixed browser port that something already listens on: another host's
// browser, most likely, which this host must not drive. Port 0 is never
// taken (the browser picks one).
bool BrowserPortTaken(int port);
std::string BrowserPortTakenReason(int port);

// Pid of the live browser that holds the profile's lock on this machine, or 0.
int ProfileLockHolder(const std::string& profileDir);
// While the profile's lock names a live process on this machine (most often
// a browser still exiting: a run just ended, a lost browser being stopped),
// waits for it to go, 100 ms apart, at most `timeout_ms` or until
// `give_up` says so. The wait and its end are logged. True when the lock is
// free, or names a process that is gone (the browser takes such a lock over).
bool WaitForProfileRelease(const std::string& profileDir, int timeout_ms, const std::function<bool()>& give_up = {});

std::string DevToolsVersionUrl(int port);

// Polls the discovery URL (1000 ms per attempt, 300 ms apart) until it
// answers or `timeout_ms` has passed. An answer ends the poll: true for a
// non-empty body, false for an empty one. `give_up`, when given, is asked
// between attempts (a browser that has exited will never answer).
bool WaitForDevTools(int port, int timeout_ms, const std::function<bool()>& give_up = {});

// With [Browser] Port=0 the browser picks a free port and writes it as the
// first line of DevToolsActivePort in its profile. Forget removes a file a
// browser left behind, so an old port is never taken for the new one.
void ForgetActiveDevToolsPort(const std::string& profileDir);
// Waits (50 ms apart) until the file names a port, `give_up` says so or
// `timeout_ms` has passed; 0 when no port came.
int WaitForActiveDevToolsPort(const std::string& profileDir, int timeout_ms, const std::function<bool()>& give_up = {});

// webSocketDebuggerUrl from the discovery answer. Throws std::runtime_error:
// the GET's own error, "Invalid JSON from /json/version", "JSON root is not
// an object", "webSocketDebuggerUrl not found".
std::string GetBrowserWsUrl(int port);
