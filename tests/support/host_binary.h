#pragma once
// The built lanternworks program, run as a user runs it: on a home folder of
// its own, its standard output and error kept in files beside that home,
// waited for under a time-out. The process is killed if the test leaves it
// running.
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace lwtest {

class HostBinary {
 public:
  // Starts LW_BINARY with `args`; `env` entries replace (or, with an empty
  // value, remove) variables of the test's environment. Throws on failure.
  // Where standard output goes: a file (standard_output() reads it), a
  // pipe whose reader is already gone, as for `lanternworks | head -1`, or
  // a terminal that shows both standard output and error, byte for byte as
  // written (standard_output() holds what it showed).
  // With `under` given, that command runs the program (its path first),
  // as `timeout 3 lanternworks ...` would.
  enum class Output { File, ClosedPipe, Terminal };
  explicit HostBinary(std::vector<std::string> args, const std::map<std::string, std::string>& env = {},
                      Output output = Output::File, const std::vector<std::string>& under = {});
  ~HostBinary();
  HostBinary(const HostBinary&) = delete;
  HostBinary& operator=(const HostBinary&) = delete;

  int pid() const { return pid_; }
  void signal(int sig) const;
  // The exit status (128 + signal when killed by one); nullopt when it did
  // not end within `timeout_ms`.
  std::optional<int> wait(int timeout_ms);
  std::string standard_error() const;
  std::string standard_output() const;

 private:
  int open_terminal();
  void read_terminal();
  void stop_terminal();

  int pid_ = -1;
  std::optional<int> status_;
  std::string out_dir_;
  int terminal_ = -1;  // the terminal's controlling side
  std::thread terminal_reader_;
  std::atomic<bool> terminal_done_{false};
  mutable std::mutex shown_lock_;
  std::string shown_;  // guarded by shown_lock_
};

// A ceiling, not a measure: a whole run of the binary on a loaded 2-core machine.
constexpr int kBinaryRunMs = 60000;
// The environment cron gives: no display, so [Browser] Headless decides nothing.
inline const std::map<std::string, std::string> kNoDisplay = {{"DISPLAY", ""}};

// How often `part` occurs in `text`.
int CountOf(const std::string& text, const std::string& part);

// Asks `done` every 20 ms until it holds or `timeout_ms` has passed; returns
// its last answer. For conditions in another process (the host, its browser).
bool PollUntil(const std::function<bool()>& done, int timeout_ms);

// Reads files until `done(text)` holds for the file's content or the time-out
// passes; returns done() of the last read. For logs a running host writes.
bool WaitForFile(const std::string& path, const std::function<bool(const std::string&)>& done, int timeout_ms);

// "yyyymmdd.txt": the name of today's host log under a home's log/.
std::string TodaysLogName();

}  // namespace lwtest
