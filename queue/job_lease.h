#pragma once
// What a host knows for itself about the lease on the job it runs. The
// server keeps the lease, but a host may act on the job only while it is
// sure the lease still holds, and that it knows from the last claim or
// renewal the server confirmed: the server's lease began no earlier than
// that statement was sent, so until then + the lease no other host can
// have taken the job. A margin covers clocks that run at slightly different
// rates. A host frozen, or cut off from the server, past that point must
// assume the job has gone to another host. Any thread.
#include <atomic>
#include <chrono>

class JobLease {
 public:
  using Clock = std::chrono::steady_clock;
  explicit JobLease(std::chrono::seconds lease);

  // The server confirmed a claim or a renewal that was sent at `sent`.
  void confirmed(Clock::time_point sent);
  // The job is no longer this host's, or no job runs.
  void revoke();
  // True while the host can be sure the job is still its own.
  bool held(Clock::time_point now = Clock::now()) const { return now < deadline(); }
  Clock::time_point deadline() const { return Clock::time_point(Clock::duration(deadline_.load())); }

 private:
  const Clock::duration trusted_;  // the lease less the margin
  std::atomic<Clock::rep> deadline_;
};
