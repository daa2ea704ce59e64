/*
 * Hands out request ids by family, passing over fixed ids and those still awaited. next() does not
 * reserve its id: mark_in_flight() does that, and release() frees it again.
 */
#include "cdp/request_ids.h"

#include <climits>

namespace {

bool IsFixedId(int id) { return id == kBrowserGetVersionId || id == kAddBindingId || id == kBrowserCloseId; }

// The first id the family may not use (the next family's start).
int RangeEnd(IdFamily family) {
  switch (family) {
    case IdFamily::Main: return 1000;
    case IdFamily::Command: return 2000;
    case IdFamily::Close: return 3000;
    case IdFamily::Direct: return kBrowserCloseId;
  }
  return kOverflowIdStart;
}

}  // namespace

// The caller holds lock_, which is not recursive. After INT_MAX the count wraps to 1000000.
int RequestIds::next_overflow_locked() {
  for (;;) {
    last_overflow_ = last_overflow_ == INT_MAX ? kOverflowIdStart : last_overflow_ + 1;
    if (!in_flight_.count(last_overflow_)) return last_overflow_;
  }
}

int RequestIds::next(IdFamily family) {
  std::lock_guard<std::mutex> g(lock_);
  std::atomic<int>& lastOfFamily = last(family);
  const int end = RangeEnd(family);
  int id = lastOfFamily.load();
  do {
    // Main goes from 201 past the fixed 202 to 203; after 999 it takes an overflow id and, with
    // that stored, draws from overflow next time too. The first test also keeps id + 1 from
    // overflowing at INT_MAX.
    id = id >= kOverflowIdStart - 1 || id + 1 >= end ? next_overflow_locked() : id + 1;
  } while (IsFixedId(id) || in_flight_.count(id));
  lastOfFamily.store(id);
  return id;
}

void RequestIds::mark_in_flight(int id) {
  std::lock_guard<std::mutex> g(lock_);
  in_flight_.insert(id);
}

void RequestIds::release(int id) {
  std::lock_guard<std::mutex> g(lock_);
  in_flight_.erase(id);
}

void RequestIds::restart() {
  std::lock_guard<std::mutex> g(lock_);
  // last_overflow_ is left alone, so overflow ids carry on from where they were.
  for (int family = 0; family < 4; ++family) last_[family].store(kBeforeFirst[family]);
}

void RequestIds::set_last_overflow(int id) {
  std::lock_guard<std::mutex> g(lock_);
  last_overflow_ = id;
}
