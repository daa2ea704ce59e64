#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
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

}  // namespace

// posix_spawn cannot ask for the parent-death signal; setpriv (util-linux,
// on every Debian system) asks for it and then becomes the program, so the
// pid stays the program's. A program that cannot be run is started
// directly, so the spawn itself fails with its own error.
std::vector<std::string> TiedToHost(const std::vector<std::string>& argv) {
  constexpr const char* kSetpriv = "/usr/bin/setpriv";
  if (argv.empty() || argv[0].find('/') == std::string::npos) return argv;
  if (::access(kSetpriv, X_OK) != 0 || ::access(argv[0].c_str(), X_OK) != 0) return argv;
  std::vector<std::string> tied = {kSetpriv, "--pdeathsig", "KILL", "--"};
  tied.insert(tied.end(), argv.begin(), argv.end());
  return tied;
}

std::shared_ptr<ChildProcess> ChildProcess::SpawnTiedToHost(const std::vector<std::string>& argv, std::string* error,
                                                            const std::string& output) {
  return Spawn(TiedToHost(argv), error, output);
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

ChildProcess::ChildProcess(std::shared_ptr<State> state) : m_state(std::move(state)) {}
ChildProcess::~ChildProcess() = default;

int ChildProcess::pid() const { return m_state->pid; }

bool ChildProcess::is_running() const {
  std::lock_guard<std::mutex> g(m_state->lock);
  return !m_state->exited;
}

namespace {
bool SignalUnlessExited(ChildProcess::State& state, int sig) {
  std::lock_guard<std::mutex> g(state.lock);
  if (state.exited) return false;
  return ::kill(state.pid, sig) == 0;
}
}  // namespace

bool ChildProcess::terminate() { return SignalUnlessExited(*m_state, SIGTERM); }
bool ChildProcess::kill() { return SignalUnlessExited(*m_state, SIGKILL); }

bool ChildProcess::wait_for_exit(int timeout_ms) const {
  std::unique_lock<std::mutex> g(m_state->lock);
  return m_state->exited_changed.wait_for(g, std::chrono::milliseconds(timeout_ms),
                                          [&] { return m_state->exited; });
}

int ChildProcess::exit_code() const {
  std::lock_guard<std::mutex> g(m_state->lock);
  return m_state->exit_code;
}

void ChildProcess::on_exit(std::function<void(int)> callback) {
  int code;
  {
    std::lock_guard<std::mutex> g(m_state->lock);
    if (!m_state->exited) {
      m_state->exit_callbacks.push_back(std::move(callback));
      return;
    }
    code = m_state->exit_code;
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
