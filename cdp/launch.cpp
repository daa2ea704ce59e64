/*
 * Builds the browser's command line, starts the process and finds where its DevTools endpoint
 * answers. ChromeStartObstacle and WaitForProfileRelease look at the machine before a start, and
 * LaunchChrome then spawns the child. With port 0, ForgetActiveDevToolsPort belongs before the
 * launch and WaitForActiveDevToolsPort after it, because the chosen port arrives through a file in
 * the profile folder. WaitForDevTools polls the known port until HTTP answers, and GetBrowserWsUrl
 * then reads the WebSocket address from the same path. Nothing is remembered here between calls:
 * each one reads the profile folder, the environment or the port afresh.
 */
#include "cdp/launch.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "base/log.h"
#include "cdp/browser_binary.h"
#include "cdp/browser_output.h"
#include "cdp/message_text.h"
#include "platform/display_probe.h"
#include "platform/loopback_http.h"
#include "platform/port_probe.h"
#include "platform/process.h"

namespace {

constexpr const char* kDevToolsVersionPath = "/json/version";
constexpr long kPollAttemptMs = 1000;
constexpr auto kPollPause = std::chrono::milliseconds(300);
// The discovery GET after a successful poll: the browser is up, so these
// only guard against one that stopped answering in between.
constexpr long kDiscoveryConnectMs = 5000;
constexpr long kDiscoveryReadMs = 10000;

// Matches the bare switch or its "=value" form: "--headless" finds "--headless=new" but not
// "--headless-mode".
bool HasSwitch(const std::vector<std::string>& words, const std::string& name) {
  for (const std::string& word : words)
    if (word == name || word.rfind(name + "=", 0) == 0) return true;
  return false;
}

// A DISPLAY that is set but empty counts as no display.
bool HasDisplay() {
  const char* display = std::getenv("DISPLAY");
  return display && *display;
}

// Looks at both sources of switches, because ChromeDefaultSwitches adds no "--headless" when
// extraArgs already holds one; its result alone would then read as headful.
bool WillRunHeadless(const ChromeLaunchOptions& options) {
  std::vector<std::string> words = lw::SplitCommandLine(options.extraArgs);
  for (std::string& added : ChromeDefaultSwitches(options, geteuid() == 0, HasDisplay()))
    words.push_back(std::move(added));
  return HasSwitch(words, "--headless");
}

std::string ThisHostName() {
  char name[256] = {};
  // One byte is held back from the zeroed buffer, so even a name that fills it ends in a null.
  if (::gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

}  // namespace

std::string ChromeCommandLine(const std::string& exe, const std::string& profileDir, int port) {
  return "\"" + exe + "\" " + "--remote-debugging-port=" + std::to_string(port) + " " +
         "--user-data-dir=\"" + profileDir + "\" " +
         "--disable-backgrounding-occluded-windows --disable-renderer-backgrounding  --new-window "
         "about:blank";
}

std::vector<std::string> ChromeDefaultSwitches(const ChromeLaunchOptions& options, bool runningAsRoot,
                                               bool hasDisplay) {
  const std::vector<std::string> given = lw::SplitCommandLine(options.extraArgs);
  std::vector<std::string> added;
  // The browser refuses to start as root with its sandbox on.
  if (runningAsRoot && !HasSwitch(given, "--no-sandbox")) added.push_back("--no-sandbox");
  // Only an empty setting lets the display decide. With "0" and no display the browser stays
  // headful, and ChromeStartObstacle is what reports the missing display.
  const bool headless = options.headless == "1" || (options.headless.empty() && !hasDisplay);
  if (headless && !HasSwitch(given, "--headless")) added.push_back("--headless=new");
  return added;
}

bool LaunchChrome(const std::string& exe, const std::string& profileDir, int port,
                  std::shared_ptr<lw::ChildProcess>* process, const ChromeLaunchOptions& options,
                  std::string* error) {
  std::string line = ChromeCommandLine(exe, profileDir, port);
  if (!options.extraArgs.empty()) line += " " + options.extraArgs;
  for (const std::string& added : ChromeDefaultSwitches(options, geteuid() == 0, HasDisplay())) {
    WriteLog("LaunchChrome: added " + added);
    line += " " + added;
  }

  // The finished line is split into words again, so the quotes ChromeCommandLine puts around the
  // executable and the profile folder keep a path with spaces in one argument.
  std::vector<std::string> argv = lw::SplitCommandLine(line);
  const std::string binary = BrowserBinary(exe);
  if (binary != exe) {
    WriteLog("LaunchChrome: starting " + binary + ", the binary behind " + exe);
    // Only the program word is swapped; the switches after it stay as split. The shared-memory
    // switch is considered on this branch alone, not when exe is started directly.
    argv[0] = binary;
    if (SharedMemoryTooSmall()) argv.push_back("--disable-dev-shm-usage");
  }
  std::shared_ptr<lw::ChildProcess> child =
      lw::ChildProcess::SpawnTiedToHost(argv, error, BrowserOutputPath(options.log_folder, SaveLogOn()));
  if (!child) return false;
  // Has to come before the move below, which leaves child empty.
  lw::KillAtHurriedExit(child);
  if (process) *process = std::move(child);
  return true;
}

std::string BrowserPortTakenReason(int port) {
  return "port " + std::to_string(port) + " is in use by another program; set [Browser] Port=0";
}

bool BrowserPortTaken(int port) { return port != 0 && lw::LoopbackPortTaken(port); }

int ProfileLockHolder(const std::string& profileDir) {
  // The browser's lock is a symbolic link whose target reads "<host>-<pid>".
  char target[512];
  // readlink reads the link itself, so a target that names no real file is fine. It writes no
  // terminating null; the length n bounds the text instead.
  const ssize_t n = ::readlink((profileDir + "/SingletonLock").c_str(), target, sizeof target - 1);
  if (n <= 0) return 0;
  const std::string text(target, static_cast<std::size_t>(n));
  // Host names may hold dashes themselves, so the last one splits: "my-pc-4321" gives host "my-pc"
  // and pid 4321.
  const std::size_t dash = text.rfind('-');
  // A pid from another host says nothing about processes here, so such a lock reads as no holder.
  if (dash == std::string::npos || text.substr(0, dash) != ThisHostName()) return 0;
  // Text that is not a number gives 0, which is refused below. Signal 0 then only tests for
  // existence, and EPERM still means a live process, one owned by another user.
  const int pid = std::atoi(text.c_str() + dash + 1);
  // A lock left by a browser that died is taken over by the next one.
  if (pid <= 0 || (::kill(pid, 0) != 0 && errno != EPERM)) return 0;
  return pid;
}

bool WaitForProfileRelease(const std::string& profileDir, int timeout_ms, const std::function<bool()>& give_up) {
  const int holder = ProfileLockHolder(profileDir);
  if (holder == 0) return true;
  // A time-out of zero makes this a single check without waiting or logging.
  if (timeout_ms <= 0) return false;
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  const auto seconds = [](Clock::duration d) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", std::chrono::duration<double>(d).count());
    return std::string(text);
  };
  WriteLog("Browser start: profile " + profileDir + " is locked by pid " + std::to_string(holder) +
           "; waiting up to " + seconds(std::chrono::milliseconds(timeout_ms)) + " for it to end");
  for (;;) {
    // The lock is read before the time-out is tested, so a release during the last sleep still
    // counts. The holder may also change between rounds, hence the fresh pid in the final log
    // line.
    const int now = ProfileLockHolder(profileDir);
    if (now == 0) {
      WriteLog("Browser start: the profile lock was let go after " + seconds(Clock::now() - start));
      return true;
    }
    if (Clock::now() - start >= std::chrono::milliseconds(timeout_ms) || (give_up && give_up())) {
      WriteLog("Browser start: pid " + std::to_string(now) + " still holds the profile lock after " +
               seconds(Clock::now() - start));
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

std::string ChromeStartObstacle(const std::string& profileDir, int port, const ChromeLaunchOptions& options) {
  if (options.check_port && BrowserPortTaken(port)) return BrowserPortTakenReason(port);
  if (const int holder = ProfileLockHolder(profileDir))
    return "browser profile " + profileDir + " is in use by another browser (pid " + std::to_string(holder) +
           "); close it or set another [Browser] ProfileDir";
  // The display is probed only for a headful start; a headless one needs none.
  if (!WillRunHeadless(options)) {
    const std::string problem = lw::DisplayProblem();
    if (!problem.empty())
      return "no display: " + problem + "; set [Browser] Headless=1 to run without one";
  }
  return "";
}

namespace {

std::string ActivePortFile(const std::string& profileDir) { return profileDir + "/DevToolsActivePort"; }

int ReadActivePort(const std::string& profileDir) {
  std::ifstream in(ActivePortFile(profileDir));
  std::string line;
  // Five characters are enough for the highest port, 65535, and keep the number well within stoi's
  // range.
  if (!std::getline(in, line) || line.empty() || line.size() > 5) return 0;
  // With digits only, stoi cannot throw. A value such as 70000 gets this far and is turned into 0
  // by the range check.
  if (line.find_first_not_of("0123456789") != std::string::npos) return 0;
  const int port = std::stoi(line);
  return port > 0 && port < 65536 ? port : 0;
}

}  // namespace

// The result of unlink is ignored, so a profile without the file, such as a new one, is no error.
void ForgetActiveDevToolsPort(const std::string& profileDir) { ::unlink(ActivePortFile(profileDir).c_str()); }

int WaitForActiveDevToolsPort(const std::string& profileDir, int timeout_ms, const std::function<bool()>& give_up) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point end = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    // The browser writes the file once it listens; a half-written line
    // reads as no port and is read again.
    if (const int port = ReadActivePort(profileDir)) return port;
    // Tested after the read, so the file is looked at once even with a time-out of zero.
    if (Clock::now() >= end || (give_up && give_up())) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

std::string DevToolsVersionUrl(int port) {
  return "http://127.0.0.1:" + std::to_string(port) + kDevToolsVersionPath;
}

bool WaitForDevTools(int port, int timeout_ms, const std::function<bool()>& give_up) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  const auto limit = std::chrono::milliseconds(timeout_ms);
  // Unlike the port file wait, a time-out of zero makes no attempt here and returns false.
  while (Clock::now() - start < limit) {
    const lw::HttpResult answer = lw::LoopbackGet(port, kDevToolsVersionPath, kPollAttemptMs, kPollAttemptMs);
    if (answer.ok) return !answer.body.empty();
    // Asked only after a failed attempt, so an answer already received wins over giving up.
    if (give_up && give_up()) return false;
    std::this_thread::sleep_for(kPollPause);
  }
  return false;
}

std::string GetBrowserWsUrl(int port) {
  const lw::HttpResult answer = lw::LoopbackGet(port, kDevToolsVersionPath, kDiscoveryConnectMs, kDiscoveryReadMs);
  if (!answer.ok) throw std::runtime_error(answer.error);
  const std::optional<Json> json = ParseJson(answer.body);
  if (!json) throw std::runtime_error("Invalid JSON from /json/version");
  if (!json->is_object()) throw std::runtime_error("JSON root is not an object");
  const auto member = json->find("webSocketDebuggerUrl");
  if (member == json->end()) throw std::runtime_error("webSocketDebuggerUrl not found");
  return JsonText(*member);
}
