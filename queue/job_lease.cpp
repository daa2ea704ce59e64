#include "queue/job_lease.h"

#include <algorithm>

namespace {
// A fifth of the lease, at least a second: clocks of hosts and servers drift
// by far less, and the gap between a check and the step it lets run is short.
std::chrono::seconds Margin(std::chrono::seconds lease) {
  return std::max(std::chrono::seconds(1), lease / 5);
}
}  // namespace

JobLease::JobLease(std::chrono::seconds lease)
    : trusted_(lease - Margin(lease)), deadline_(Clock::time_point::min().time_since_epoch().count()) {}

void JobLease::confirmed(Clock::time_point sent) { deadline_.store((sent + trusted_).time_since_epoch().count()); }

void JobLease::revoke() { deadline_.store(Clock::time_point::min().time_since_epoch().count()); }
