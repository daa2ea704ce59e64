#include "app/queue_worker.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <random>

#include "app/host.h"
#include "base/log.h"
#include "base/run_outcome.h"
#include "platform/console.h"
#include "platform/database.h"
#include "platform/window_task.h"
#include "queue/job_table.h"

namespace {
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Between tries of a write the server did not answer: quick at first, as a
// server restart takes seconds, then no busier than a poll.
constexpr milliseconds kFirstRetry{100};
constexpr milliseconds kLongestRetry{2000};
// A host told to stop waits this long for a server that does not answer
// before it leaves a job's row as it is (its lease then hands it on).
constexpr std::chrono::seconds kStoppingWriteLimit{10};

std::string JobName(long long id) { return "job " + std::to_string(id); }
}  // namespace

std::string QueueOwnerName(const std::string& home) {
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
  std::random_device random;
  const unsigned long long id = (static_cast<unsigned long long>(random()) << 32) ^ random();
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", id);
  return std::string(host) + ":" + std::to_string(::getpid()) + ":" + home + ":" + hex;
}

std::string QueueSummaryLine(const QueueCounts& counts, const std::vector<lw::Failure>& failures, double seconds,
                             int exit_status) {
  const int jobs = counts.done + counts.failed + counts.given_back + counts.lost;
  std::string line = "lanternworks: " + std::to_string(jobs) + (jobs == 1 ? " job (" : " jobs (") +
                     std::to_string(counts.done) + " done, " + std::to_string(counts.failed) + " failed, " +
                     std::to_string(counts.given_back) + " given back";
  if (counts.lost > 0) line += ", " + std::to_string(counts.lost) + " lost";
  line += ")";
  // The host's own failures (a queue it could not reach); a job's failure is
  // its outcome, in its row.
  if (!failures.empty()) line += ", " + lw::FailureListText(failures);
  char time[32];
  std::snprintf(time, sizeof time, "%.1f s", seconds);
  return line + ", " + time + ", exit status " + std::to_string(exit_status);
}

QueueWorker::QueueWorker(Host& host, std::string owner)
    : host_(host),
      settings_(host.settings),
      owner_(std::move(owner)),
      lease_(std::chrono::seconds(host.settings.QueueLeaseSeconds)),
      runner_(host, [this](long long id, const JobOutcome& outcome) { job_ended(id, outcome); }) {
  runner_.set_lease_check([this] { return lease_.held(); }, [this](long long id) { job_dropped(id); });
}

QueueWorker::~QueueWorker() { stop(); }

void QueueWorker::install() { runner_.install(); }

void QueueWorker::start() {
  if (thread_.joinable()) return;
  thread_ = std::thread([this] { run(); });
}

void QueueWorker::stop() {
  {
    std::lock_guard<std::mutex> lock(lock_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

QueueCounts QueueWorker::counts() const {
  std::lock_guard<std::mutex> lock(lock_);
  return counts_;
}

void QueueWorker::count(int QueueCounts::*which) {
  std::lock_guard<std::mutex> lock(lock_);
  ++(counts_.*which);
}

bool QueueWorker::stopping() {
  std::lock_guard<std::mutex> lock(lock_);
  return stopping_;
}

bool QueueWorker::pause(milliseconds ms) {
  std::unique_lock<std::mutex> lock(lock_);
  return !wake_.wait_for(lock, ms, [this] { return stopping_; });
}

void QueueWorker::note_trouble(const std::string& what, const std::string& retry) {
  WriteLog("Queue: " + what);
  if (trouble_said_) return;
  // Said once per spell of trouble: a server that stays away for an hour
  // must not fill standard error.
  trouble_said_ = true;
  lw::Console::instance().message_box(
      "lanternworks: queue: " + what + "; " +
      (retry.empty() ? "trying again every " + std::to_string(std::max(settings_.QueuePollMs, 100)) + " ms" : retry));
}

bool QueueWorker::connect() {
  try {
    lw::DatabaseTls tls;
    tls.required = settings_.DbSsl == 1;
    tls.ca_file = settings_.DbCAFile;
    db_ = lw::Database::connect(settings_.DbHostName, settings_.DbPort, settings_.DbDatabase,
                                 settings_.DbUserName, settings_.DbPassword, tls);
    table_ = std::make_unique<JobTable>(*db_, settings_.QueueTable, owner_);
    table_->create_if_missing();
  } catch (const std::exception& e) {
    table_.reset();
    db_.reset();
    const std::string what = std::string("database unreachable: ") + e.what();
    WriteLog("Queue: " + what);
    // A host that never reaches its queue has failed, whatever ends it.
    if (!trouble_said_)
      lw::ReportFailure(lw::ExitStatus::kRunHadFailures, "queue",
                        what + "; trying again every " + std::to_string(std::max(settings_.QueuePollMs, 100)) + " ms");
    trouble_said_ = true;
    return false;
  }
  trouble_said_ = false;
  WriteLog("Queue: taking jobs from table " + settings_.QueueTable + " as " + owner_);
  return true;
}

void QueueWorker::reopen_if_lost() {
  if (!db_->reopen_if_lost()) return;
  WriteLog("Queue: reconnected to the database");
  // A new session has none of the old one's settings.
  table_->create_if_missing();
}

void QueueWorker::run() {
  const auto poll = milliseconds(std::max(settings_.QueuePollMs, 100));
  const auto idleLimit = std::chrono::seconds(std::max(settings_.QueueIdleExit, 0));
  // Only time between looks that found the queue reachable and empty counts
  // as idle: a server that cannot be reached may hold any number of jobs.
  Clock::duration idle{0};
  std::optional<Clock::time_point> lastEmpty;
  while (!stopping()) {
    const Look look = look_once();
    if (look == Look::Took) {
      idle = Clock::duration::zero();
      lastEmpty.reset();
      continue;
    }
    if (look == Look::Empty) {
      const auto now = Clock::now();
      if (lastEmpty) idle += now - *lastEmpty;
      lastEmpty = now;
    } else {
      lastEmpty.reset();
    }
    if (idleLimit.count() > 0 && idle >= idleLimit) {
      WriteLog("Queue: no job for " + std::to_string(idleLimit.count()) + " s, closing");
      PostWindowTask([host = &host_] { host->quit(); });
      return;
    }
    if (!pause(poll)) return;
  }
}

QueueWorker::Look QueueWorker::look_once() {
  std::optional<QueuedJob> job;
  try {
    if (!db_ && !connect()) return Look::Unreachable;
    reopen_if_lost();
    // The server's lease starts after this moment, never before.
    const auto sent = Clock::now();
    job = table_->claim(settings_.QueueLeaseSeconds, settings_.QueueMaxAttempts);
    if (job) lease_.confirmed(sent);
  } catch (const std::exception& e) {
    note_trouble(std::string("database: ") + e.what());
    return Look::Unreachable;
  }
  trouble_said_ = false;
  if (!job) return Look::Empty;
  run_job(*job);
  return Look::Took;
}

void QueueWorker::run_job(const QueuedJob& job) {
  {
    std::lock_guard<std::mutex> lock(lock_);
    running_ = job.id;
    outcome_.reset();
    dropped_ = false;
  }
  PostWindowTask([this, job] { runner_.begin(job); });
  wait_for_end(job);
  write_outcome(job);
  lease_.revoke();
}

void QueueWorker::wait_for_end(const QueuedJob& job) {
  // A third of the lease between renewals leaves two chances before it runs out.
  const auto renewEvery = milliseconds(std::max(1000, settings_.QueueLeaseSeconds * 1000 / 3));
  auto nextRenewal = Clock::now() + renewEvery;
  bool lost = false;  // the window thread has been told to stop the job
  const auto ended = [this] { return outcome_ || dropped_ || stopping_; };
  std::unique_lock<std::mutex> lock(lock_);
  for (;;) {
    if (lost) {
      wake_.wait(lock, ended);
      return;
    }
    // Woken by the lease's end too: a job must not outlive it by a renewal's wait.
    if (wake_.wait_until(lock, std::min(nextRenewal, lease_.deadline()), ended)) return;
    lock.unlock();
    if (!lease_.held()) {
      lost = true;
      lease_lost(job, "no renewal of its lease was confirmed in time");
    } else if (Clock::now() >= nextRenewal) {
      nextRenewal = Clock::now() + renewEvery;
      try {
        reopen_if_lost();
        const auto sent = Clock::now();
        if (table_->renew(job, settings_.QueueLeaseSeconds)) {
          lease_.confirmed(sent);
        } else {
          lost = true;
          lease_lost(job, "the server says it is no longer this host's");
        }
      } catch (const std::exception& e) {
        note_trouble(std::string("lease of ") + JobName(job.id) + " not renewed: " + e.what());
      }
    }
    lock.lock();
  }
}

void QueueWorker::lease_lost(const QueuedJob& job, const std::string& why) {
  lease_.revoke();
  WriteLog("Queue: the lease of " + JobName(job.id) + " is lost (" + why + "); the job stops");
  // Dropped at once unless a step is under way; then before the next one.
  PostWindowTask([this, id = job.id] { runner_.drop(id); });
}

std::optional<bool> QueueWorker::write_until_answered(const std::string& what, const std::function<bool()>& write) {
  auto wait = Clock::duration(kFirstRetry);
  std::optional<Clock::time_point> giveUpAt;
  for (;;) {
    try {
      reopen_if_lost();
      return write();
    } catch (const std::exception& e) {
      note_trouble(what + " not written yet: " + e.what(), "trying again until the server answers");
    }
    if (stopping()) {
      // pause() no longer waits once the host stops, so this bound does.
      const auto now = Clock::now();
      if (!giveUpAt) giveUpAt = now + kStoppingWriteLimit;
      if (now >= *giveUpAt) return std::nullopt;
      std::this_thread::sleep_for(std::min(wait, *giveUpAt - now));
    } else {
      pause(std::chrono::duration_cast<milliseconds>(wait));
    }
    wait = std::min(wait * 2, Clock::duration(kLongestRetry));
  }
}

void QueueWorker::write_outcome(const QueuedJob& job) {
  std::optional<JobOutcome> outcome;
  bool dropped = false;
  {
    std::lock_guard<std::mutex> lock(lock_);
    outcome = std::move(outcome_);
    outcome_.reset();
    running_.reset();
    dropped = std::exchange(dropped_, false);
  }
  const std::string name = JobName(job.id);
  if (dropped) {  // said when it was dropped; nothing of it is written
    count(&QueueCounts::lost);
    return;
  }
  const std::string what = outcome ? "outcome of " + name : name + " given back";
  const std::optional<bool> written = write_until_answered(what, [&] {
    return outcome ? table_->finish(job, *outcome) : table_->give_back(job);
  });
  if (!written) {
    const std::string text = what + " not written: the host is stopping and the server did not answer within " +
                             std::to_string(kStoppingWriteLimit.count()) + " s; the job runs again once its lease runs out";
    WriteLog("Queue: " + text);
    lw::Console::instance().message_box("lanternworks: queue: " + text);
    count(&QueueCounts::lost);
  } else if (!*written) {
    WriteLog("Queue: " + name + (outcome ? " was taken over by another host; its outcome here is lost"
                                         : " was no longer this host's"));
    count(&QueueCounts::lost);
  } else if (!outcome) {
    WriteLog("Queue: " + name + " given back to the queue");
    count(&QueueCounts::given_back);
  } else {
    count(outcome->exit_status == 0 ? &QueueCounts::done : &QueueCounts::failed);
  }
}

void QueueWorker::job_ended(long long id, const JobOutcome& outcome) {
  {
    std::lock_guard<std::mutex> lock(lock_);
    if (running_ != id) return;
    outcome_ = outcome;
  }
  wake_.notify_all();
}

void QueueWorker::job_dropped(long long id) {
  {
    std::lock_guard<std::mutex> lock(lock_);
    if (running_ != id) return;
    dropped_ = true;
  }
  wake_.notify_all();
}
