#pragma once
// The lanternworks program started as a user starts it (a fresh home, Quit=1,
// its own browser, standard output read through a pipe), and the same
// browser closed by a raw client, for the figures only a whole process
// gives: the time from the last step to the exit, and the peak memory.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_stats.h"
#include "cdp/cdp_connection.h"
#include "cdp/launch.h"
#include "platform/free_port.h"
#include "platform/process.h"
#include "platform/websocket.h"

extern char** environ;

namespace lwbench {

constexpr const char* kBrowserArgs =
    "--no-first-run --disable-background-networking --disable-component-update --disable-sync --disable-gpu";
constexpr const char* kLastStepMarker = "LWB-LAST-STEP";

struct ProgramRun {
  double exit_ms = -1;       // last step's line to process exit
  double peak_rss_mb = -1;   // VmHWM when the last step's line came
  double anon_rss_mb = -1;   // RssAnon then: the process's private memory
};

inline std::string TempFolder() {
  char templ[] = "/tmp/lw-exit-bench-XXXXXX";
  return ::mkdtemp(templ) ? std::string(templ) + "/" : "";
}

inline std::string ProgramPath(int argc, char** argv) {
  if (argc > 1) return argv[1];
  // The benchmark lives in <build>/bench/, the program in <build>/.
  return (std::filesystem::canonical("/proc/self/exe").parent_path().parent_path() / "lanternworks").string();
}

// A kB figure of /proc/<pid>/status in MB; -1 when unreadable.
inline double StatusMb(pid_t pid, const std::string& key) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(key + ":", 0) == 0) return std::stod(line.substr(key.size() + 1)) / 1024.0;
  return -1;
}

// One program run as a user runs it: milliseconds from its last step's
// console line reaching its standard output to the process's exit (-1 when
// the run went wrong), and its memory when that line came.
inline ProgramRun RunProgram(const std::string& program) {
  ProgramRun result;
  const std::string home = TempFolder();
  if (home.empty()) return result;
  std::ofstream(home + "config.ini") << "[Browser]\nChromeExe=/usr/bin/chromium\nQuit=1\nPort="
                                     << lw::FreeLoopbackPort() << "\nExtraArgs=" << kBrowserArgs
                                     << "\n[HTTPServer]\nPort=" << lw::FreeLoopbackPort() << "\n";
  std::ofstream(home + "cmd.txt") << "1+1\nconsole.log('" << kLastStepMarker << "')\n";

  int out[2];
  if (::pipe(out) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<std::string> args = {program, "--home", home};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    return result;
  }

  // Read until the marker, then take the time; the rest is drained until
  // the pipe closes with the process.
  std::string seen;
  std::chrono::steady_clock::time_point lastStep{};
  bool marked = false;
  char buf[4096];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) {
    if (marked) continue;
    seen.append(buf, static_cast<size_t>(n));
    if (seen.find(kLastStepMarker) != std::string::npos) {
      lastStep = std::chrono::steady_clock::now();
      marked = true;
      result.peak_rss_mb = StatusMb(pid, "VmHWM");
      result.anon_rss_mb = StatusMb(pid, "RssAnon");
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  const double ms = marked ? MsSince(lastStep) : -1;
  ::close(out[0]);
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  result.exit_ms = WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ms : -1;
  return result;
}

// The same browser, started and spoken to directly: milliseconds from
// sending Browser.close to the browser's exit, or -1.
inline double RawBrowserClose() {
  const std::string profile = TempFolder();
  if (profile.empty()) return -1;
  const int port = lw::FreeLoopbackPort();
  std::shared_ptr<lw::ChildProcess> browser;
  ChromeLaunchOptions options;
  options.extraArgs = kBrowserArgs;
  double ms = -1;
  if (LaunchChrome("/usr/bin/chromium", profile, port, &browser, options) && WaitForDevTools(port, 30000)) {
    const WsUrlParts url = ParseWsUrl(GetBrowserWsUrl(port));
    std::unique_ptr<lw::WebSocketClient> ws = lw::OpenWebSocket(url.host, url.port, url.path, url.secure);
    const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    ws->send_text(R"({"id":1,"method":"Browser.close"})");
    if (browser->wait_for_exit(30000)) ms = MsSince(start);
    ws->close();
  }
  if (browser && browser->kill()) browser->wait_for_exit(10000);
  std::error_code ec;
  std::filesystem::remove_all(profile, ec);
  return ms;
}

}  // namespace lwbench
