// Time from the last step to process exit: the lanternworks program run as a
// user runs it (Quit=1, a fresh home, its own browser), beside a raw client
// that starts the same browser, connects and sends Browser.close, timed from
// the send to the browser's exit. Each side runs kRuns times; the figures
// are the median and the worst. Not a test: nothing is asserted.
//
//   build-*/bench/exit_latency_bench [path/to/lanternworks]
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "cdp/page_session.h"
#include "cdp/launch.h"
#include "cdp/ws_connection.h"
#include "platform/free_port.h"
#include "platform/process.h"
#include "platform/websocket.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRuns = 5;
constexpr const char* kBrowserArgs =
    "--no-first-run --disable-background-networking --disable-component-update --disable-sync --disable-gpu";
constexpr const char* kLastStepMarker = "LWB-LAST-STEP";

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string TempFolder() {
  char templ[] = "/tmp/lw-exit-bench-XXXXXX";
  return ::mkdtemp(templ) ? std::string(templ) + "/" : "";
}

std::string ProgramPath(int argc, char** argv) {
  if (argc > 1) return argv[1];
  // The benchmark lives in <build>/bench/, the program in <build>/.
  return (std::filesystem::canonical("/proc/self/exe").parent_path().parent_path() / "lanternworks").string();
}

// One host run; milliseconds from its last step's console line reaching its
// standard output to the process's exit, or -1 when the run went wrong.
double HostRun(const std::string& program) {
  const std::string home = TempFolder();
  if (home.empty()) return -1;
  std::ofstream(home + "config.ini") << "[Browser]\nChromeExe=/usr/bin/chromium\nQuit=1\nPort="
                                     << lw::FreeLoopbackPort() << "\nExtraArgs=" << kBrowserArgs
                                     << "\n[HTTPServer]\nPort=" << lw::FreeLoopbackPort() << "\n";
  std::ofstream(home + "cmd.txt") << "1+1\nconsole.log('" << kLastStepMarker << "')\n";

  int out[2];
  if (::pipe(out) != 0) return -1;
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
    return -1;
  }

  // Read until the marker, then take the time; the rest is drained until
  // the pipe closes with the process.
  std::string seen;
  Clock::time_point lastStep{};
  bool marked = false;
  char buf[4096];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) {
    if (marked) continue;
    seen.append(buf, static_cast<size_t>(n));
    if (seen.find(kLastStepMarker) != std::string::npos) {
      lastStep = Clock::now();
      marked = true;
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  const double ms = marked ? MsSince(lastStep) : -1;
  ::close(out[0]);
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ms : -1;
}

// The same browser, started and spoken to directly: milliseconds from
// sending Browser.close to the browser's exit, or -1.
double RawRun() {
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
    const Clock::time_point start = Clock::now();
    ws->send_text(R"({"id":1,"method":"Browser.close"})");
    if (browser->wait_for_exit(30000)) ms = MsSince(start);
    ws->close();
  }
  if (browser && browser->kill()) browser->wait_for_exit(10000);
  std::error_code ec;
  std::filesystem::remove_all(profile, ec);
  return ms;
}

void Report(const char* name, std::vector<double> runs) {
  std::sort(runs.begin(), runs.end());
  if (runs.empty() || runs.front() < 0) {
    std::printf("%-44s failed\n", name);
    return;
  }
  const size_t n = runs.size();
  const double median = n % 2 ? runs[n / 2] : (runs[n / 2 - 1] + runs[n / 2]) / 2;
  std::printf("%-44s median %7.1f ms   worst %7.1f ms   (%zu runs)\n", name, median, runs.back(), n);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string program = ProgramPath(argc, argv);
  std::vector<double> host, raw;
  // Alternated, so both sides see the same machine load.
  for (int i = 0; i < kRuns; ++i) {
    host.push_back(HostRun(program));
    raw.push_back(RawRun());
  }
  Report("host: last step to process exit", host);
  Report("raw client: Browser.close to browser exit", raw);
  return 0;
}
