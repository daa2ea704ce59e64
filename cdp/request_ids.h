#pragma once
// Request ids. Four families keep the start values the browser has always
// seen (first ids 101, 1001, 2001, 3001), but each family stays inside its
// own range: a reply can only ever be taken for the request that carried its
// id. A family that runs out of its range draws from one shared overflow
// range above every fixed id; ids still awaited are never handed out again.
#include <atomic>
#include <mutex>
#include <set>

enum class IdFamily { Main, Command, Close, Direct };

constexpr int kBrowserGetVersionId = 1;
constexpr int kAddBindingId = 202;
constexpr int kBrowserCloseId = 999001;
// First id of the shared overflow range; every family range ends below it.
constexpr int kOverflowIdStart = 1000000;

// Any thread: one allocation at a time.
class RequestIds {
 public:
  int next(IdFamily family);
  // The last id the family handed out. Tests may set a family back.
  std::atomic<int>& last(IdFamily family) { return last_[static_cast<int>(family)]; }
  // A waiter's id is in flight from registration until it takes its reply
  // or gives up; the overflow range skips such ids when it wraps.
  void mark_in_flight(int id);
  void release(int id);
  // A new browser: each family starts again where it first started. Ids
  // still in flight stay taken until released.
  void restart();
  // Sets the overflow range's last handed-out id (tests reach the wrap).
  void set_last_overflow(int id);

 private:
  int next_overflow_locked();

  std::mutex lock_;
  // The id before each family's first.
  static constexpr int kBeforeFirst[4] = {100, 1000, 2000, 3000};
  std::atomic<int> last_[4]{kBeforeFirst[0], kBeforeFirst[1], kBeforeFirst[2], kBeforeFirst[3]};
  int last_overflow_ = kOverflowIdStart - 1;  // guarded by lock_
  std::set<int> in_flight_;                   // guarded by lock_
};
