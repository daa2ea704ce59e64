#pragma once
// Child processes started with posix_spawn. Every child is reaped by a small
// waiter thread the moment it exits, so the host never leaves zombies, and a
// signal is never sent to a pid that has already been reaped (and could have
// been reused).
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace lw {

class ChildProcess {
 public:
  // Starts argv[0] (searched in PATH when it holds no '/') with `argv`, the
  // host's environment and current directory. No descriptor beyond 0..2 is
  // inherited. With `output` given, its standard output and error are
  // appended to that file (created when missing; "/dev/null" discards
  // them). Returns null on failure and, when `error` is given, stores the
  // system's text for the failure there.
  static std::shared_ptr<ChildProcess> Spawn(const std::vector<std::string>& argv,
                                             std::string* error = nullptr, const std::string& output = {});
  // The same for a child that must not outlive the host even when the host
  // is killed outright (SIGKILL, the out-of-memory killer): the kernel kills
  // it when the thread that started it ends, so start it from the window
  // thread. A host that dies while the child is being made leaves nothing
  // either: the child then ends before it runs the program. Returns once
  // the program runs (or failed to start).
  static std::shared_ptr<ChildProcess> SpawnTiedToHost(const std::vector<std::string>& argv,
                                                       std::string* error = nullptr, const std::string& output = {});

  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // Does not stop the child: it keeps running and is still reaped.
  ~ChildProcess();

  int pid() const;
  bool is_running() const;
  // SIGTERM / SIGKILL. False when the child has already exited.
  bool terminate();
  bool kill();
  // True once the child has exited; waits at most `timeout_ms` (0 = poll).
  bool wait_for_exit(int timeout_ms) const;
  // Exit status once exited: the exit code, or 128 + signal number; -1
  // while running or when unknown.
  int exit_code() const;
  // Calls `callback` once with the exit status (as exit_code() gives it)
  // when the child exits: on the reaper thread, or at once on this thread
  // when it has exited already. The callback must not block.
  void on_exit(std::function<void(int exit_code)> callback);

  struct State;  // shared with the waiter thread

 private:
  explicit ChildProcess(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

// Children that must not outlive the host even when it ends at once (a
// second signal skips the ordered close): KillChildrenAtHurriedExit() sends
// each one still running SIGKILL. Any thread.
void KillAtHurriedExit(const std::shared_ptr<ChildProcess>& child);
void KillChildrenAtHurriedExit();

// Starts a program and forgets it; it is reaped in the background. `workdir`
// empty = the host's current directory. Returns the pid, or -1 with the
// system's text in `error`.
int SpawnDetached(const std::vector<std::string>& argv, const std::string& workdir = "",
                  std::string* error = nullptr);

// Splits a command line into words: unquoted blanks and tabs separate words,
// double quotes group (and are dropped, also in the middle of a word, as in
// --user-data-dir="a b"), \" is a literal quote, every other backslash is
// kept as it is, and "" makes an empty word.
std::vector<std::string> SplitCommandLine(const std::string& line);

}  // namespace lw
