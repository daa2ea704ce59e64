#pragma once
// Queue mode (--queue): the host takes its work from a table of jobs on the
// MariaDB server of [database], one job at a time, in its live browser, for
// as long as it runs. Any number of hosts on any number of machines may
// share the table. The worker thread does all database work on a connection
// of its own, so neither a slow server nor a lease renewal ever holds up
// the window thread; the window thread runs the jobs (JobRunner).
//
// Each job's effects happen once: a host runs a step of a job only while it
// knows its lease holds (JobLease), and writes to a job's row only while
// the row names this host and attempt. The one exception: a host cut off
// from the server for longer than the lease stops its job, which another
// host then runs again from its start.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/job_runner.h"
#include "app/settings.h"
#include "base/run_outcome.h"
#include "queue/job_lease.h"

namespace lw {
class Database;
}
class JobTable;
class Host;

// What a queue host did with the jobs it took, for its summary line.
struct QueueCounts {
  int done = 0;        // outcome written, exit status 0
  int failed = 0;      // outcome written, any other status
  int given_back = 0;  // queued again when the host stopped
  int lost = 0;        // stopped, or outcome not written: the job runs again elsewhere
};

class QueueWorker {
 public:
  // Copies what it needs from the settings of `host`, whose jobs it runs and
  // which outlives it; `owner` names this host in the table.
  QueueWorker(Host& host, std::string owner);
  ~QueueWorker();  // stop()
  QueueWorker(const QueueWorker&) = delete;
  QueueWorker& operator=(const QueueWorker&) = delete;

  // Window thread, before the browser session starts: job ends go to us.
  void install();
  // Window thread, once the browser session is ready: starts taking jobs.
  void start();
  // After the window loop has ended: stops taking jobs, gives a job still
  // running back to the queue, and waits for the worker thread.
  void stop();
  QueueCounts counts() const;

 private:
  enum class Look { Took, Empty, Unreachable };
  void run();                        // worker thread
  bool connect();                    // worker thread; false while the server cannot be reached
  void reopen_if_lost();             // worker thread; throws lw::DatabaseError
  Look look_once();                  // worker thread; takes and runs one job when there is one
  void run_job(const QueuedJob& job);       // worker thread
  void wait_for_end(const QueuedJob& job);  // worker thread; renews the lease meanwhile
  void lease_lost(const QueuedJob& job, const std::string& why);  // worker thread
  void write_outcome(const QueuedJob& job);  // worker thread
  // Runs `write` until the server answers it (true: written, false: the
  // row is no longer this attempt's). nullopt when the host stopped and the
  // server stayed away past the bound.
  std::optional<bool> write_until_answered(const std::string& what, const std::function<bool()>& write);
  void job_ended(long long id, const JobOutcome& outcome);  // window thread
  void job_dropped(long long id);                            // window thread
  void note_trouble(const std::string& what, const std::string& retry = "");
  void count(int QueueCounts::*which);
  bool stopping();
  bool pause(std::chrono::milliseconds ms);  // worker thread; false once stopping

  Host& host_;  // outlives the worker; reached on the window thread only
  const Settings settings_;
  const std::string owner_;
  JobLease lease_;    // any thread: what this host knows of its job's lease
  JobRunner runner_;  // window thread only
  std::thread thread_;

  // Worker thread only.
  std::unique_ptr<lw::Database> db_;
  std::unique_ptr<JobTable> table_;
  bool trouble_said_ = false;

  mutable std::mutex lock_;
  std::condition_variable wake_;
  bool stopping_ = false;                  // guarded by lock_
  std::optional<long long> running_;       // guarded by lock_: the job the window thread runs
  std::optional<JobOutcome> outcome_;      // guarded by lock_: its outcome once ended
  bool dropped_ = false;                   // guarded by lock_: it stopped without an outcome
  QueueCounts counts_;                     // guarded by lock_
};

// "host:pid:home:id", the name a host goes by in the table's owner column;
// the id is drawn at random for each host, so that hosts whose names, pids
// and homes are alike (containers of one image) never pass for each other.
std::string QueueOwnerName(const std::string& home);
// The line a queue host ends with on standard error, for example
// "lanternworks: 14 jobs (11 done, 3 failed, 0 given back), 812.4 s, exit status 0".
std::string QueueSummaryLine(const QueueCounts& counts, const std::vector<lw::Failure>& failures, double seconds,
                             int exit_status);
