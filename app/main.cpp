// Entry of the lanternworks program: picks the home folder, builds the host,
// starts its browser session and runs the window thread's loop until the
// host closes.
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app/host.h"
#include "app/queue_worker.h"
#include "app/run_record.h"
#include "app/run_report.h"
#include "base/ini_file.h"
#include "base/text_file.h"
#include "base/run_outcome.h"
#include "base/standard_error.h"
#include "base/step_record.h"
#include "platform/console.h"
#include "platform/descriptor_limit.h"
#include "platform/event_loop.h"
#include "platform/heap.h"
#include "platform/home_lock.h"
#include "platform/process.h"
#include "platform/window_task.h"
#include "queue/job_table.h"

namespace {

void PrintHelp() {
  std::puts(
      "Usage: lanternworks [--home DIR] [--quiet] [--queue] [--junit FILE]\n"
      "\n"
      "Starts Chromium with remote debugging, attaches to one page and runs the\n"
      "command file cmd.txt of the home folder step by step.\n"
      "\n"
      "  --home DIR   home folder (config.ini, cmd.txt, token.txt, include/, log/ ...);\n"
      "               default: $LANTERNWORKS_HOME, else the executable's folder\n"
      "  --quiet      standard output carries only what page script prints\n"
      "  --queue      take jobs from the [Queue] table of the [database] server, one\n"
      "               after another, instead of running cmd.txt\n"
      "  --junit FILE also write the run's JUnit XML (log/runs/<run>/junit.xml) to FILE\n"
      "  --help       show this text\n"
      "  --version    show the version\n"
      "\n"
      "SIGINT, SIGTERM or SIGHUP closes the host in order (tokens and position\n"
      "saved); the exit status is then 128 + the signal's number.\n"
      "\n"
      "Exit status: 0 ran to its end without a failure, 2 bad command line, home\n"
      "folder or config.ini, or no cmd.txt with Quit=1 (nothing was started),\n"
      "3 something failed on the way (the endpoint's port in use too), 4 the script stopped\n"
      "on a failed step, 5 the browser could not be started, 6 the browser was lost,\n"
      "7 another host uses the home folder or another program the browser port.");
}

std::string ExecutableFolder() {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return std::filesystem::current_path().string();
  buf[n] = '\0';
  return std::filesystem::path(buf).parent_path().string();
}

std::string AbsolutePath(const std::string& path) {
  std::error_code ec;
  const std::string abs = std::filesystem::absolute(path, ec).lexically_normal().string();
  return abs.empty() ? path : abs;
}

std::string AbsoluteFolder(const std::string& dir) {
  std::string abs = AbsolutePath(dir);
  if (abs.empty() || abs.back() != '/') abs += '/';
  return abs;
}

// Why the JUnit copy asked for cannot be written, or "": found at the end
// of the run, after all its work, it would be too late to say.
std::string JUnitCopyProblem(const std::string& path, bool queueMode) {
  if (path.empty()) return "";
  if (queueMode) return "--junit cannot be used with --queue: each job writes junit.xml into its own run folder";
  if (const std::string reason = ReplaceProblem(path); !reason.empty())
    return "--junit file cannot be written (" + reason + "): " + path;
  return "";
}

// Why the host cannot live in `home` (ending in '/'), or "". A mistyped
// folder must not quietly become a new, empty home that runs nothing.
std::string HomeProblem(const std::string& home) {
  struct stat st {};
  if (::stat(home.c_str(), &st) != 0) return "home folder not found: " + home;
  if (!S_ISDIR(st.st_mode)) return "home folder is not a folder: " + home;
  if (::access(home.c_str(), R_OK | W_OK | X_OK) != 0)
    return "home folder not usable (" + std::string(std::strerror(errno)) + "): " + home;
  const std::string config = home + "config.ini";
  if (::access(config.c_str(), F_OK) == 0 && ::access(config.c_str(), R_OK) != 0)
    return "config.ini cannot be read (" + std::string(std::strerror(errno)) + "): " + config;
  // Checked before anything starts: the host writes it back (a missing
  // UserAgent, the position at the close), and a run that could not would
  // only end in a failure after all its work.
  if (const std::string reason = ReplaceProblem(config); !reason.empty())
    return "config.ini cannot be written (" + reason + "): " + config;
  return "";
}

// A run of cmd.txt that has none: with Quit=1 nothing could ever run (a
// mistyped home, a file not yet in place), so that is a mistake; with Quit=0
// the host may be there for /cmd.
std::string MissingCommandFileProblem(const std::string& home) {
  std::error_code ec;
  if (std::filesystem::is_regular_file(home + "cmd.txt", ec)) return "";
  if (IniFile(home + "config.ini").ReadInteger("Browser", "Quit", 0) == 1) return "no cmd.txt in the home folder";
  lw::ReportWarning("lanternworks", "no cmd.txt in the home folder; nothing runs until /cmd starts a command file");
  return "";
}

// SIGINT, SIGTERM and SIGHUP (a closed terminal or dropped ssh session) are
// blocked before any other thread starts, so that every thread inherits the
// mask and only the signal thread takes them.
sigset_t BlockEndingSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    // A hangup ignored on purpose (nohup) stays ignored.
    struct sigaction old {};
    if (sig == SIGHUP && ::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaddset(&set, sig);
  }
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  return set;
}

int ExitStatusOfRun() {
  if (const int sig = lw::EndingSignal()) return 128 + sig;
  return static_cast<int>(lw::WorstFailure());
}

// The signals of `set` become an ordered close of `host` on the window
// thread. A second signal ends the process at once for a close that hangs,
// but never in the middle of writing token.txt or config.ini, never leaving
// the browser behind, and never without the run's report. A signal that
// came before this thread is taken as soon as it runs.
void StartSignalThread(sigset_t set, Host& host, RunReport& report) {
  std::thread([set, &host, &report] {
    int sig = 0;
    while (sigwait(&set, &sig) != 0) {
    }
    lw::NoteEndingSignal(sig);
    PostWindowTask([&host] { host.close(); });
    // GNU timeout, systemd and shells signal the child and then its process
    // group: the same signal twice within a moment is one request, not a
    // call to hurry.
    const auto first = std::chrono::steady_clock::now();
    for (;;) {
      int again = 0;
      while (sigwait(&set, &again) != 0) {
      }
      if (again != sig || std::chrono::steady_clock::now() - first >= std::chrono::seconds(1)) break;
    }
    // Left running, a browser the close had not yet stopped would keep
    // the profile locked against the next run.
    lw::KillChildrenAtHurriedExit();
    // Standard output may be a pipe nobody reads, with the console stuck
    // writing to it: the report must not wait for the console.
    lw::SetBeforeStandardError(nullptr);
    std::_Exit(report.say(ExitStatusOfRun()));
  }).detach();
}

// Why --queue cannot work with these settings, or "".
std::string QueueSettingsProblem(const Settings& s) {
  if (s.DbHostName.empty()) return "--queue needs the database of [database] HostName in config.ini";
  if (!ValidJobTableName(s.QueueTable))
    return "[Queue] Table may hold only letters, digits and _ (at most 64): " + s.QueueTable;
  if (s.QueueLeaseSeconds < 5) return "[Queue] LeaseSeconds must be 5 or more";
  if (s.QueueMaxAttempts < 1) return "[Queue] MaxAttempts must be 1 or more";
  if (s.QueueIsolation != "context" && s.QueueIsolation != "shared")
    return "[Queue] Isolation must be context or shared: " + s.QueueIsolation;
  return "";
}

int UsageError(const std::string& message) {
  lw::ReportFailure(lw::ExitStatus::kUsage, "lanternworks", message);
  return static_cast<int>(lw::ExitStatus::kUsage);
}

}  // namespace

int main(int argc, char** argv) {
  lw::KeepHeapSmall();
  lw::RaiseDescriptorLimit();
  const auto start = std::chrono::steady_clock::now();
  const auto startedAt = std::chrono::system_clock::now();
  lw::ResetStepRecord();  // the steps' times count from here
  // Made first: from here on every log line also shows on the status line.
  lw::Console& console = lw::Console::instance();
  std::string home;
  bool queueMode = false;
  std::string junitCopy;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      PrintHelp();
      return 0;
    }
    if (arg == "--version") {
      std::printf("lanternworks %s\n", LW_VERSION);
      return 0;
    }
    if (arg == "--quiet" || arg == "-q") {
      console.set_quiet(true);
    } else if (arg == "--queue") {
      queueMode = true;
    } else if (arg == "--home" && i + 1 < argc) {
      home = argv[++i];
    } else if (arg.rfind("--home=", 0) == 0) {
      home = arg.substr(7);
    } else if (arg == "--home") {
      return UsageError("--home needs a folder (see --help)");
    } else if (arg == "--junit" && i + 1 < argc) {
      junitCopy = AbsolutePath(argv[++i]);
    } else if (arg.rfind("--junit=", 0) == 0) {
      junitCopy = AbsolutePath(arg.substr(8));
    } else if (arg == "--junit") {
      return UsageError("--junit needs a file (see --help)");
    } else {
      return UsageError("unknown option " + arg + " (see --help)");
    }
  }
  if (home.empty()) {
    const char* env = std::getenv("LANTERNWORKS_HOME");
    home = (env && *env) ? env : ExecutableFolder();
  }
  home = AbsoluteFolder(home);
  if (const std::string problem = HomeProblem(home); !problem.empty()) return UsageError(problem);
  std::string lockProblem;
  const std::optional<lw::HomeLock> lock = lw::HomeLock::take(home, lockProblem);
  if (!lock) {
    lw::ReportFailure(lw::ExitStatus::kHostInUse, "lanternworks", lockProblem);
    return static_cast<int>(lw::ExitStatus::kHostInUse);
  }

  if (!queueMode)
    if (const std::string problem = MissingCommandFileProblem(home); !problem.empty()) return UsageError(problem);
  if (const std::string problem = JUnitCopyProblem(junitCopy, queueMode); !problem.empty()) return UsageError(problem);

  const sigset_t endingSignals = BlockEndingSignals();  // before any other thread
  // A closed standard output is noticed by the console, which lets the run
  // go on; programs the host starts get the default back.
  ::signal(SIGPIPE, SIG_IGN);
  auto& loop = lw::EventLoop::instance();
  loop.bind_to_current_thread();

  Host host;
  RunReport report(home, start, startedAt);
  report.copy_junit_to(junitCopy);
  StartSignalThread(endingSignals, host, report);
  host.construct(home);
  if (host.setup_stopped) return static_cast<int>(lw::ExitStatus::kUsage);  // said why
  host.evidence.set_folder({RunFolderPath(home, startedAt)});
  std::unique_ptr<QueueWorker> queue;
  if (queueMode) {
    if (const std::string problem = QueueSettingsProblem(host.settings); !problem.empty()) return UsageError(problem);
    host.settings.QueueMode = true;
    host.runner.load({});  // the jobs bring their own steps
    queue = std::make_unique<QueueWorker>(host, QueueOwnerName(home));
    queue->install();
    report.count_jobs_of(queue.get());
  }
  // The session starts as the loop's first event, after construction.
  loop.post([&queue, &host] {
    host.start_session();
    if (queue && host.browser.ready && !host.closed) queue->start();
  });
  loop.run();
  if (queue) queue->stop();  // a job still running goes back to the queue
  host.release_at_exit();
  console.finish();  // the summary comes after every memo line, on a line of its own
  return report.say(ExitStatusOfRun());
}
