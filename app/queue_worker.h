#pragma once
// Queue mode (--queue): the host takes its work from a table of jobs on the
// MariaDB server of [database], one job at a time, in its live browser, for
// as long as it runs. Any number of hosts on any number of machines may
// share the table. The worker thread does all database work on a connection
// of its own, so neither a slow server nor a lease renewal ever holds up
// the window thread; the window thread runs the jobs (JobRunner).
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "app/job_runner.h"
#include "app/settings.h"

namespace lw {
class Database;
}
class JobTable;
class Host;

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

 private:
  void run();                        // worker thread
  bool connect();                    // worker thread; false while the server cannot be reached
  bool take_and_run_one();           // worker thread; false when there was no job
  void wait_for_end(long long id);   // worker thread; renews the lease meanwhile
  void write_outcome(long long id);  // worker thread
  void job_ended(long long id, const JobOutcome& outcome);  // window thread
  void note_trouble(const std::string& what);
  bool pause(std::chrono::milliseconds ms);  // worker thread; false once stopping

  Host& m_host;  // outlives the worker; reached on the window thread only
  const Settings m_settings;
  const std::string m_owner;
  JobRunner m_runner;  // window thread only
  std::thread m_thread;

  // Worker thread only.
  std::unique_ptr<lw::Database> m_db;
  std::unique_ptr<JobTable> m_table;
  bool m_troubleSaid = false;

  std::mutex m_lock;
  std::condition_variable m_wake;
  bool m_stopping = false;                  // guarded by m_lock
  std::optional<long long> m_running;       // guarded by m_lock: the job the window thread runs
  std::optional<JobOutcome> m_outcome;      // guarded by m_lock: its outcome once ended
};

// "host:pid:home", the name a host goes by in the table's owner column.
std::string QueueOwnerName(const std::string& home);
