#pragma once
// Starting the browser with remote debugging and finding its browser-level
// WebSocket address through http://127.0.0.1:<port>/json/version.
// Window thread; every call blocks for at most its time-out.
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
// one logged). On success sets g_ChromePid and, when `process` is given,
// stores the child there. On failure returns false with the system's text in
// `error` (when given).
bool LaunchChrome(const std::string& exe, const std::string& profileDir, int port,
                  std::shared_ptr<lw::ChildProcess>* process, const ChromeLaunchOptions& options = {},
                  std::string* error = nullptr);

std::string DevToolsVersionUrl(int port);

// Polls the discovery URL (1000 ms per attempt, 300 ms apart) until it
// answers or `timeout_ms` has passed. An answer ends the poll: true for a
// non-empty body, false for an empty one.
bool WaitForDevTools(int port, int timeout_ms);

// webSocketDebuggerUrl from the discovery answer. Throws std::runtime_error:
// the GET's own error, "Invalid JSON from /json/version", "JSON root is not
// an object", "webSocketDebuggerUrl not found".
std::string GetBrowserWsUrl(int port);
