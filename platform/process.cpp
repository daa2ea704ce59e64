#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

extern char** environ;

namespace lw {

struct ChildProcess::State {
  pid_t pid = 0;
  mutable std::mutex lock;
  mutable std::condition_variable exited_changed;
  bool exited = false;  // guarded by lock; once true the pid is reaped and may be reused
  int exit_code = -1;   // guarded by lock
  std::vector<std::function<void(int)>> exit_callbacks;  // guarded by lock; run once, outside it
};

namespace {

int DecodeStatus(const siginfo_t& info) {
  if (info.si_code == CLD_EXITED) return info.si_status;
  return 128 + info.si_status;
}

// Waits for the child to end, leaving it a zombie (WNOWAIT) so its pid
// cannot be reused while a signal is being sent under the lock; then reaps it.
void ReapWhenExited(const std::shared_ptr<ChildProcess::State>& state) {
  siginfo_t info{};
  int rc;
  std::vector<std::function<void(int)>> callbacks;
  int code;
  do {
    rc = waitid(P_PID, static_cast<id_t>(state->pid), &info, WEXITED | WNOWAIT);
  } while (rc != 0 && errno == EINTR);
  {
    std::lock_guard<std::mutex> g(state->lock);
    // ECHILD: someone else reaped it (or SIGCHLD is ignored); it is gone.
    state->exit_code = rc == 0 ? DecodeStatus(info) : -1;
    while (waitpid(state->pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    state->exited = true;
    code = state->exit_code;
    callbacks.swap(state->exit_callbacks);
  }
  state->exited_changed.notify_all();
  for (auto& callback : callbacks) callback(code);
}

std::vector<char*> ArgvPointers(const std::vector<std::string>& argv) {
  std::vector<char*> pointers;
  pointers.reserve(argv.size() + 1);
  for (const std::string& arg : argv) pointers.push_back(const_cast<char*>(arg.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

// posix_spawnp with what every child of the host gets: nothing but the
// standard descriptors (the host's sockets and log file stay ours), default
// signal dispositions and an empty signal mask.
int SpawnChild(const std::vector<std::string>& argv, const std::string& workdir, pid_t* pid,
               const std::string& output = {}) {
  if (argv.empty() || argv[0].empty()) return ENOENT;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  if (!output.empty()) {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  }
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (!workdir.empty()) posix_spawn_file_actions_addchdir_np(&actions, workdir.c_str());
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGCHLD, SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> args = ArgvPointers(argv);
  const int rc = posix_spawnp(pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  return rc;
}

std::shared_ptr<ChildProcess::State> StartReaper(pid_t pid) {
  auto state = std::make_shared<ChildProcess::State>();
  state->pid = pid;
  std::thread([state] { ReapWhenExited(state); }).detach();
  return state;
}

// What the child of SpawnTiedToHost does between fork and exec: only calls
// that are safe in the child of a threaded process, on data made before
// the fork. On failure the errno goes to `report` and the child ends.
[[noreturn]] void BecomeTiedChild(pid_t host, char* const* argv, char* const* envp, const char* output, int report) {
  // posix_spawn cannot ask for the parent-death signal, hence the fork. The
  // signal is asked for only now, so it would never come for a host that
  // died since the fork: the child then has another parent already, and
  // must not start the program.
  int err = ::prctl(PR_SET_PDEATHSIG, SIGKILL) == 0 ? 0 : errno;
  if (::getppid() != host) ::_exit(127);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig : {SIGPIPE, SIGCHLD, SIGINT, SIGTERM, SIGHUP, SIGQUIT}) ::sigaction(sig, &dfl, nullptr);
  if (err == 0 && output) {
    const int fd = ::open(output, O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd < 0 || ::dup2(fd, STDOUT_FILENO) < 0 || ::dup2(fd, STDERR_FILENO) < 0) err = errno;
    if (fd > STDERR_FILENO) ::close(fd);
  }
  if (err == 0) {
    // The report pipe closes itself at the exec; nothing else of the host's goes along.
    if (report > 3) ::close_range(3, static_cast<unsigned>(report) - 1, 0);
    ::close_range(static_cast<unsigned>(report) + 1, ~0U, 0);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execvpe(argv[0], argv, envp);  // as posix_spawnp: PATH is searched for a bare name
    err = errno;
  }
  while (::write(report, &err, sizeof err) < 0 && errno == EINTR) {
  }
  ::_exit(127);
}

}  // namespace

std::shared_ptr<ChildProcess> ChildProcess::SpawnTiedToHost(const std::vector<std::string>& argv, std::string* error,
                                                            const std::string& output) {
  if (argv.empty() || argv[0].empty()) {
    if (error) *error = std::strerror(ENOENT);
    return nullptr;
  }
  std::vector<char*> args = ArgvPointers(argv);
  char* const* envp = environ;
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    if (error) *error = std::strerror(errno);
    return nullptr;
  }
  // No signal may reach the child before its dispositions are reset.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  const pid_t host = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) BecomeTiedChild(host, args.data(), envp, output.empty() ? nullptr : output.c_str(), report[1]);
  const int forkError = errno;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ::close(report[1]);
  if (pid < 0) {
    ::close(report[0]);
    if (error) *error = std::strerror(forkError);
    return nullptr;
  }
  // Nothing to read once the program runs: the exec closed the pipe.
  int err = 0;
  ssize_t n;
  while ((n = ::read(report[0], &err, sizeof err)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  if (n > 0) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    if (error) *error = std::strerror(err);
    return nullptr;
  }
  return std::shared_ptr<ChildProcess>(new ChildProcess(StartReaper(pid)));
}

std::shared_ptr<ChildProcess> ChildProcess::Spawn(const std::vector<std::string>& argv, std::string* error,
                                                  const std::string& output) {
  pid_t pid = 0;
  const int rc = SpawnChild(argv, "", &pid, output);
  if (rc != 0) {
    if (error) *error = std::strerror(rc);
    return nullptr;
  }
  return std::shared_ptr<ChildProcess>(new ChildProcess(StartReaper(pid)));
}

ChildProcess::ChildProcess(std::shared_ptr<State> state) : state_(std::move(state)) {}
ChildProcess::~ChildProcess() = default;

int ChildProcess::pid() const { return state_->pid; }

bool ChildProcess::is_running() const {
  std::lock_guard<std::mutex> g(state_->lock);
  return !state_->exited;
}

namespace {
bool SignalUnlessExited(ChildProcess::State& state, int sig) {
  std::lock_guard<std::mutex> g(state.lock);
  if (state.exited) return false;
  return ::kill(state.pid, sig) == 0;
}
}  // namespace

bool ChildProcess::terminate() { return SignalUnlessExited(*state_, SIGTERM); }
bool ChildProcess::kill() { return SignalUnlessExited(*state_, SIGKILL); }

bool ChildProcess::wait_for_exit(int timeout_ms) const {
  std::unique_lock<std::mutex> g(state_->lock);
  return state_->exited_changed.wait_for(g, std::chrono::milliseconds(timeout_ms),
                                          [&] { return state_->exited; });
}

int ChildProcess::exit_code() const {
  std::lock_guard<std::mutex> g(state_->lock);
  return state_->exit_code;
}

void ChildProcess::on_exit(std::function<void(int)> callback) {
  int code;
  {
    std::lock_guard<std::mutex> g(state_->lock);
    if (!state_->exited) {
      state_->exit_callbacks.push_back(std::move(callback));
      return;
    }
    code = state_->exit_code;
  }
  callback(code);
}

namespace {

// A platform seam kept process-wide on purpose: a second ending signal ends
// the process from the signal thread at once, with no host left to ask, and
// every browser started by then must still be stopped.
struct HurriedExitKillList {
  std::mutex lock;
  std::vector<std::weak_ptr<ChildProcess>> children;  // guarded by lock
};

HurriedExitKillList& KillList() {
  static HurriedExitKillList list;
  return list;
}

}  // namespace

void KillAtHurriedExit(const std::shared_ptr<ChildProcess>& child) {
  HurriedExitKillList& list = KillList();
  std::lock_guard<std::mutex> g(list.lock);
  std::erase_if(list.children, [](const auto& weak) { return weak.expired(); });
  list.children.push_back(child);
}

void KillChildrenAtHurriedExit() {
  HurriedExitKillList& list = KillList();
  std::lock_guard<std::mutex> g(list.lock);
  for (const auto& weak : list.children)
    if (const auto child = weak.lock()) child->kill();
}

int SpawnDetached(const std::vector<std::string>& argv, const std::string& workdir, std::string* error) {
  pid_t pid = 0;
  const int rc = SpawnChild(argv, workdir, &pid);
  if (rc != 0) {
    if (error) *error = std::strerror(rc);
    return -1;
  }
  StartReaper(pid);
  return pid;
}

std::vector<std::string> SplitCommandLine(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '\\' && i + 1 < line.size() && line[i + 1] == '"') {
      word += '"';
      in_word = true;
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
      in_word = true;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (in_word) words.push_back(std::move(word));
      word.clear();
      in_word = false;
    } else {
      word += c;
      in_word = true;
    }
  }
  if (in_word) words.push_back(std::move(word));
  return words;
}

}  // namespace lw
