/*
 * Runs a program through posix_spawn with a scratch folder for its output, and lets a test signal
 * it, wait for it and read what it wrote. The constructor settles arguments, environment,
 * descriptors and signals before the spawn, then closes its own copies of the descriptors. With a
 * terminal, a second thread gathers the output in shown_ and raises terminal_done_ at its end,
 * which wait() awaits after the exit. While status_ is empty, the destructor still has to kill and
 * reap the process.
 */
#include "support/host_binary.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace lwtest {
namespace {

// A file that is missing gives "", like an empty one, so callers can poll for a log before it
// exists.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Inherited variables named in `changes` are dropped first, then the non-empty values are added.
// {"DISPLAY", ""} thus removes DISPLAY, and a replaced name does not appear twice.
std::vector<std::string> ChildEnvironment(const std::map<std::string, std::string>& changes) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    if (!changes.count(name)) env.push_back(entry);
  }
  for (const auto& [name, value] : changes)
    if (!value.empty()) env.push_back(name + "=" + value);
  return env;
}

// The pointers lead into `words`, which must stay alive and unchanged until the spawn returns. The
// closing null ends argv and envp.
std::vector<char*> Pointers(std::vector<std::string>& words) {
  std::vector<char*> out;
  for (std::string& w : words) out.push_back(w.data());
  out.push_back(nullptr);
  return out;
}

// As a shell reports it: exit(3) gives 3, death by SIGKILL (9) gives 128 + 9 = 137.
int DecodeStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

HostBinary::HostBinary(std::vector<std::string> args, const std::map<std::string, std::string>& env, Output output,
                       const std::vector<std::string>& under) {
  char dir[] = "/tmp/lw-run-XXXXXX";
  if (!::mkdtemp(dir)) throw std::runtime_error("HostBinary: mkdtemp failed");
  out_dir_ = dir;
  // Built back to front: with `under` = {"/usr/bin/timeout", "3"} the words become timeout, 3, the
  // binary, its arguments. posix_spawn searches no PATH, so the first word must be a path.
  args.insert(args.begin(), LW_BINARY);
  args.insert(args.begin(), under.begin(), under.end());
  std::vector<std::string> environment = ChildEnvironment(env);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  int pipeEnds[2] = {-1, -1};
  if (output == Output::ClosedPipe) {
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) throw std::runtime_error("HostBinary: pipe failed");
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
  } else if (output == Output::Terminal) {
    pipeEnds[1] = open_terminal();
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, (out_dir_ + "/stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  // File actions run in the order added, so descriptor 1 is already the terminal when it is copied
  // to 2.
  if (output == Output::Terminal)
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  else
    posix_spawn_file_actions_addopen(&actions, 2, (out_dir_ + "/stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // The test's own signal mask and ignored signals (a runner under nohup)
  // must not reach the host, whose signal handling is under test.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int sig : {SIGHUP, SIGINT, SIGTERM, SIGPIPE}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  auto argv = Pointers(args);
  auto envp = Pointers(environment);
  const int rc = posix_spawn(&pid_, args[0].c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  // Holding these open would give the closed pipe a reader after all, and would keep the terminal
  // from reading as ended when the host exits.
  for (const int end : pipeEnds)
    if (end >= 0) ::close(end);
  if (rc != 0) {
    // The destructor does not run for a constructor that throws, and destroying a joinable
    // std::thread terminates the process, so the reader is joined here.
    stop_terminal();
    throw std::runtime_error(std::string("HostBinary: cannot start: ") + std::strerror(rc));
  }
}

// Raw, so the terminal adds no carriage return of its own to a newline:
// what the host wrote is what the test reads. Returns the host's side,
// which the caller holds open until the host has its own copy: a terminal
// that no process holds reads as ended.
int HostBinary::open_terminal() {
  terminal_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (terminal_ < 0 || ::grantpt(terminal_) != 0 || ::unlockpt(terminal_) != 0)
    throw std::runtime_error("HostBinary: no terminal");
  const int hostSide = ::open(::ptsname(terminal_), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (hostSide < 0) throw std::runtime_error("HostBinary: cannot open the terminal");
  termios mode{};
  ::tcgetattr(hostSide, &mode);
  ::cfmakeraw(&mode);
  ::tcsetattr(hostSide, TCSANOW, &mode);
  terminal_reader_ = std::thread([this] { read_terminal(); });
  return hostSide;
}

// Until every writer has closed the terminal (read fails), or the test
// stops it; a terminal nobody reads would block the host's writes.
void HostBinary::read_terminal() {
  char buf[4096];
  while (!terminal_done_) {
    pollfd p{terminal_, POLLIN, 0};
    // The 50 ms limit brings the loop back to terminal_done_ even when the host is silent, so the
    // join in stop_terminal() is short.
    if (::poll(&p, 1, 50) <= 0) continue;
    const ssize_t n = ::read(terminal_, buf, sizeof buf);
    if (n <= 0) break;
    std::lock_guard<std::mutex> g(shown_lock_);
    shown_.append(buf, static_cast<size_t>(n));
  }
  terminal_done_ = true;
}

// Joins before closing, so the reader cannot poll a closed or reused descriptor. Does nothing
// without a terminal or when called again.
void HostBinary::stop_terminal() {
  if (terminal_ < 0) return;
  terminal_done_ = true;
  if (terminal_reader_.joinable()) terminal_reader_.join();
  ::close(terminal_);
  terminal_ = -1;
}

HostBinary::~HostBinary() {
  if (!status_) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  stop_terminal();
  std::error_code ec;
  std::filesystem::remove_all(out_dir_, ec);
}

void HostBinary::signal(int sig) const { ::kill(pid_, sig); }

// The status is kept because a process can be reaped only once. Even a time-out of 0 checks once;
// a failing waitpid gives nullopt as well.
std::optional<int> HostBinary::wait(int timeout_ms) {
  if (status_) return status_;
  // Polled: waitpid has no time-out of its own.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      status_ = DecodeStatus(status);
      // What the host wrote last may still be on its way through the terminal.
      if (terminal_ >= 0) PollUntil([this] { return terminal_done_.load(); }, 5000);
      return status_;
    }
    if (r < 0 || std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::string HostBinary::standard_error() const { return ReadAll(out_dir_ + "/stderr"); }
std::string HostBinary::standard_output() const {
  if (terminal_ < 0) return ReadAll(out_dir_ + "/stdout");
  std::lock_guard<std::mutex> g(shown_lock_);
  return shown_;
}

// Overlapping matches count, as the search moves on by one character: "aa" occurs twice in "aaa".
int CountOf(const std::string& text, const std::string& part) {
  int n = 0;
  if (part.empty()) return n;
  for (auto pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1)) ++n;
  return n;
}

bool PollUntil(const std::function<bool()>& done, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (done()) return true;
    // Asked once more, so a condition that came true since the check above still counts.
    if (std::chrono::steady_clock::now() >= deadline) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool WaitForFile(const std::string& path, const std::function<bool(const std::string&)>& done, int timeout_ms) {
  return PollUntil([&] { return done(ReadAll(path)); }, timeout_ms);
}

std::string TodaysLogName() {
  char day[16];
  const time_t now = ::time(nullptr);
  std::strftime(day, sizeof day, "%Y%m%d", std::localtime(&now));
  return std::string(day) + ".txt";
}

}  // namespace lwtest
