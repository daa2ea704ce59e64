#pragma once
// The last words of a run, for the programs that watch it: ports.txt
// removed, the summary line on standard error, log/run-<start>.json. Said
// once, by whichever end of the run comes first: main after the ordered
// close, or the signal thread when a second signal hurries the exit. Any
// thread.
#include <atomic>
#include <chrono>
#include <string>

#include "base/home_paths.h"

class QueueWorker;

class RunReport {
 public:
  RunReport(const std::string& home, std::chrono::steady_clock::time_point start,
            std::chrono::system_clock::time_point started_at);
  RunReport(const RunReport&) = delete;
  RunReport& operator=(const RunReport&) = delete;

  // A queue host's line counts its jobs; `queue` outlives every say().
  void count_jobs_of(const QueueWorker* queue) { queue_ = queue; }
  // --junit FILE: a copy of the run's junit.xml goes there too. Before the
  // run starts.
  void copy_junit_to(const std::string& path) { junit_copy_ = path; }
  // Says how the run ended with `status`, then holds every file replace
  // (base/text_file.h) until the process ends: no save of token.txt or
  // config.ini is cut short by the end, none comes after it, and ports.txt
  // is not written again. A caller that comes second waits there for the
  // process to end. Standard output is not flushed here: it may be a pipe
  // nobody reads, which must not hold up a hurried exit. Returns the status
  // the process ends with: `status`, or 3 when a file the caller asked for
  // (--junit) could not be written.
  int say(int status);

 private:
  const HomePaths home_;
  const std::chrono::steady_clock::time_point start_;
  const std::chrono::system_clock::time_point started_at_;
  std::atomic<const QueueWorker*> queue_{nullptr};
  std::string junit_copy_;
};
