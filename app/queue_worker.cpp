#include "app/queue_worker.h"

#include <unistd.h>

#include <algorithm>
#include <climits>

#include "app/host.h"
#include "base/log.h"
#include "base/run_outcome.h"
#include "platform/console.h"
#include "platform/database.h"
#include "platform/window_task.h"
#include "queue/job_table.h"

namespace {
using Clock = std::chrono::steady_clock;

std::string JobName(long long id) { return "job " + std::to_string(id); }
}  // namespace

std::string QueueOwnerName(const std::string& home) {
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
  return std::string(host) + ":" + std::to_string(::getpid()) + ":" + home;
}

QueueWorker::QueueWorker(Host& host, std::string owner)
    : m_host(host),
      m_settings(host.settings),
      m_owner(std::move(owner)),
      m_runner(host, [this](long long id, const JobOutcome& outcome) { job_ended(id, outcome); }) {}

QueueWorker::~QueueWorker() { stop(); }

void QueueWorker::install() { m_runner.install(); }

void QueueWorker::start() {
  if (m_thread.joinable()) return;
  m_thread = std::thread([this] { run(); });
}

void QueueWorker::stop() {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_stopping = true;
  }
  m_wake.notify_all();
  if (m_thread.joinable()) m_thread.join();
}

bool QueueWorker::pause(std::chrono::milliseconds ms) {
  std::unique_lock<std::mutex> lock(m_lock);
  return !m_wake.wait_for(lock, ms, [this] { return m_stopping; });
}

void QueueWorker::note_trouble(const std::string& what) {
  WriteLog("Queue: " + what);
  if (m_troubleSaid) return;
  // Said once per spell of trouble: a server that stays away for an hour
  // must not fill standard error.
  m_troubleSaid = true;
  lw::Console::instance().message_box("lanternworks: queue: " + what + "; trying again every " +
                                      std::to_string(std::max(m_settings.QueuePollMs, 100)) + " ms");
}

bool QueueWorker::connect() {
  try {
    lw::DatabaseTls tls;
    tls.required = m_settings.DbSsl == 1;
    tls.ca_file = m_settings.DbCAFile;
    m_db = lw::Database::connect(m_settings.DbHostName, m_settings.DbPort, m_settings.DbDatabase,
                                 m_settings.DbUserName, m_settings.DbPassword, tls);
    m_table = std::make_unique<JobTable>(*m_db, m_settings.QueueTable, m_owner);
    m_table->create_if_missing();
  } catch (const std::exception& e) {
    m_table.reset();
    m_db.reset();
    const std::string what = std::string("database unreachable: ") + e.what();
    WriteLog("Queue: " + what);
    // A host that never reaches its queue has failed, whatever ends it.
    if (!m_troubleSaid)
      lw::ReportFailure(lw::ExitStatus::kRunHadFailures, "queue",
                        what + "; trying again every " + std::to_string(std::max(m_settings.QueuePollMs, 100)) + " ms");
    m_troubleSaid = true;
    return false;
  }
  m_troubleSaid = false;
  WriteLog("Queue: taking jobs from table " + m_settings.QueueTable + " as " + m_owner);
  return true;
}

void QueueWorker::run() {
  const auto poll = std::chrono::milliseconds(std::max(m_settings.QueuePollMs, 100));
  const auto idleLimit = std::chrono::seconds(std::max(m_settings.QueueIdleExit, 0));
  auto idleSince = Clock::now();
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(m_lock);
      if (m_stopping) return;
    }
    bool took = false;
    try {
      if (m_db || connect()) took = m_db && take_and_run_one();
    } catch (const std::exception& e) {
      note_trouble(std::string("database: ") + e.what());
    }
    if (took) {
      m_troubleSaid = false;
      idleSince = Clock::now();
      continue;
    }
    if (idleLimit.count() > 0 && Clock::now() - idleSince >= idleLimit) {
      WriteLog("Queue: no job for " + std::to_string(idleLimit.count()) + " s, closing");
      PostWindowTask([host = &m_host] { host->quit(); });
      return;
    }
    if (!pause(poll)) return;
  }
}

bool QueueWorker::take_and_run_one() {
  if (m_db->reopen_if_lost()) WriteLog("Queue: reconnected to the database");
  const std::optional<QueuedJob> job = m_table->claim(m_settings.QueueLeaseSeconds, m_settings.QueueMaxAttempts);
  if (!job) return false;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_running = job->id;
    m_outcome.reset();
  }
  PostWindowTask([this, job = *job] { m_runner.begin(job); });
  wait_for_end(job->id);
  write_outcome(job->id);
  return true;
}

void QueueWorker::wait_for_end(long long id) {
  // A third of the lease between renewals leaves two chances before it runs out.
  const auto renewEvery = std::chrono::milliseconds(std::max(1000, m_settings.QueueLeaseSeconds * 1000 / 3));
  std::unique_lock<std::mutex> lock(m_lock);
  while (!m_outcome && !m_stopping) {
    if (m_wake.wait_for(lock, renewEvery, [this] { return m_outcome || m_stopping; })) break;
    lock.unlock();
    try {
      if (m_db->reopen_if_lost()) WriteLog("Queue: reconnected to the database");
      if (!m_table->renew(id, m_settings.QueueLeaseSeconds))
        WriteLog("Queue: the lease of " + JobName(id) + " was lost; another host may take the job");
    } catch (const std::exception& e) {
      note_trouble(std::string("lease of ") + JobName(id) + " not renewed: " + e.what());
    }
    lock.lock();
  }
}

void QueueWorker::write_outcome(long long id) {
  std::optional<JobOutcome> outcome;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    outcome = std::move(m_outcome);
    m_outcome.reset();
    m_running.reset();
  }
  // One more try after a reconnect: the outcome of a finished job is worth
  // keeping through a server restart.
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      if (m_db->reopen_if_lost()) WriteLog("Queue: reconnected to the database");
      if (!outcome) {
        const bool back = m_table->give_back(id);
        WriteLog("Queue: " + JobName(id) + (back ? " given back to the queue" : " was no longer this host's"));
      } else if (!m_table->finish(id, *outcome)) {
        WriteLog("Queue: " + JobName(id) + " was taken over by another host; its outcome here is not written");
      }
      return;
    } catch (const std::exception& e) {
      note_trouble("outcome of " + JobName(id) + " not written: " + e.what());
    }
  }
}

void QueueWorker::job_ended(long long id, const JobOutcome& outcome) {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_running != id) return;
    m_outcome = outcome;
  }
  m_wake.notify_all();
}
