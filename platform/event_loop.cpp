#include "platform/event_loop.h"

#include <algorithm>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <memory>

#include "platform/event_loop_io.h"

namespace lw {

struct EventLoop::Io {
  boost::asio::io_context context{1};  // run by the window thread only
  // Without work the context would count as stopped and every wait would
  // return at once.
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> keep{context.get_executor()};
};

EventLoop::EventLoop() : io_(std::make_unique<Io>()) {}
EventLoop::~EventLoop() = default;

boost::asio::io_context& LoopIoContext(EventLoop& loop) { return loop.io_->context; }

EventLoop& EventLoop::instance() {
  // One per process: the window thread's loop, which every thread posts to.
  // Never destroyed: threads the exit does not wait for (a child's reaper
  // noticing the browser's end) may still post while the process ends.
  static EventLoop* const loop = new EventLoop;
  return *loop;
}

void EventLoop::bind_to_current_thread() { window_thread_ = std::this_thread::get_id(); }

bool EventLoop::on_window_thread() const { return std::this_thread::get_id() == window_thread_; }

void EventLoop::post(Task task) {
  std::lock_guard<std::mutex> g(lock_);
  tasks_.push_back(std::move(task));
  wake_locked();
}

void EventLoop::wake_locked() {
  // A handler running on the window thread ends the wait it runs in anyway.
  if (!sleeping_ || on_window_thread()) return;
  sleeping_ = false;  // one wake-up is enough
  boost::asio::post(io_->context, [] {});
}

void EventLoop::process_pending() {
  if (window_thread_ == std::thread::id{}) bind_to_current_thread();
  // Take only what is queued now; tasks posted by these tasks run in the next
  // round, so a task that keeps re-posting cannot starve the caller.
  size_t budget;
  {
    std::lock_guard<std::mutex> g(lock_);
    budget = tasks_.size();
  }
  while (budget-- > 0) {
    Task task;
    {
      std::lock_guard<std::mutex> g(lock_);
      if (tasks_.empty()) break;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();  // may pump re-entrantly
  }
  run_due_timers();
}

EventLoop::Clock::time_point EventLoop::next_timer_due() const {
  auto next = Clock::time_point::max();
  for (const Timer* t : timers_)
    if (t->enabled_ && t->interval_ > 0 && !t->firing_) next = std::min(next, t->due_);
  return next;
}

void EventLoop::run_due_timers() {
  const auto now = Clock::now();
  // Copy: a handler may create, destroy or re-arm timers.
  std::vector<Timer*> due;
  for (Timer* t : timers_)
    if (t->enabled_ && t->interval_ > 0 && !t->firing_ && t->due_ <= now) due.push_back(t);
  for (Timer* t : due) {
    if (std::find(timers_.begin(), timers_.end(), t) == timers_.end()) continue;
    if (!t->enabled_ || t->firing_) continue;
    t->due_ = now + std::chrono::milliseconds(t->interval_);
    t->firing_ = true;  // a handler that pumps must not see its own timer again
    auto on_timer = t->on_timer_;
    on_timer();
    if (std::find(timers_.begin(), timers_.end(), t) != timers_.end()) t->firing_ = false;
  }
}

void EventLoop::set_idle_hook(Task hook) { idle_hook_ = std::move(hook); }

void EventLoop::wait_for_work(int ms) {
  if (idle_hook_) {
    bool idle;
    {
      std::lock_guard<std::mutex> g(lock_);
      idle = tasks_.empty() && !quit_;
    }
    if (idle) idle_hook_();
  }
  bool quitting;
  {
    std::lock_guard<std::mutex> g(lock_);
    if (!tasks_.empty()) return;
    quitting = quit_;
    sleeping_ = !quitting;
  }
  if (quitting) {
    // No sleep once quit, but a reply a wait still expects is read.
    io_->context.poll();
    return;
  }
  auto deadline = Clock::now() + std::chrono::milliseconds(std::max(ms, 0));
  deadline = std::min(deadline, next_timer_due());
  // One handler at most: a wake-up, or I/O of a connection on this loop,
  // whose messages are tasks for the caller to run.
  io_->context.run_one_until(deadline);
  std::lock_guard<std::mutex> g(lock_);
  sleeping_ = false;
}

bool EventLoop::spin_until(const std::function<bool()>& done, int64_t timeout_ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(std::max<int64_t>(timeout_ms, 0));
  for (;;) {
    if (done()) return true;
    if (Clock::now() >= deadline) return false;
    process_pending();
    if (done()) return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) continue;
    wait_for_work(static_cast<int>(std::min<int64_t>(left, 10)));
  }
}

void EventLoop::run() {
  bind_to_current_thread();
  while (!quit_requested()) {
    process_pending();
    wait_for_work(1000);
  }
}

void EventLoop::quit() {
  {
    std::lock_guard<std::mutex> g(lock_);
    quit_ = true;
    wake_locked();
  }
  wake_.notify_all();
}

void EventLoop::clear_quit_for_testing() {
  std::lock_guard<std::mutex> g(lock_);
  quit_ = false;
}

bool EventLoop::quit_requested() const {
  std::lock_guard<std::mutex> g(lock_);
  return quit_;
}

bool EventLoop::invoke_and_wait(Task task, std::chrono::milliseconds timeout) {
  if (on_window_thread()) {
    task();
    return true;
  }
  // Shared with the queued task, which may outlive this call when the wait
  // ends early: it then sees `abandoned` and skips the work. Guarded by
  // lock_, and finishing notifies wake_, which quit() notifies too, so a
  // waiter wakes for whichever comes first.
  struct Shared {
    bool started = false, finished = false, abandoned = false;
  };
  auto shared = std::make_shared<Shared>();
  std::unique_lock<std::mutex> lk(lock_);
  // After quit() nothing takes tasks any more.
  if (quit_) return false;
  tasks_.push_back([this, shared, task = std::move(task)] {
    {
      std::lock_guard<std::mutex> g(lock_);
      if (shared->abandoned) return;
      shared->started = true;
    }
    try {
      task();
    } catch (...) {
      // The caller only learns that the work ended; the task reports its own errors.
    }
    {
      std::lock_guard<std::mutex> g(lock_);
      shared->finished = true;
    }
    wake_.notify_all();
  });
  wake_locked();
  wake_.wait_for(lk, timeout, [&] { return shared->finished || quit_; });
  // A task already running is allowed to finish; its outcome stays unread.
  if (!shared->finished) shared->abandoned = true;
  return shared->finished;
}

void EventLoop::add_timer(Timer* t) { timers_.push_back(t); }

void EventLoop::remove_timer(Timer* t) {
  timers_.erase(std::remove(timers_.begin(), timers_.end(), t), timers_.end());
}

Timer::Timer(std::function<void()> on_timer, EventLoop& loop) : loop_(loop), on_timer_(std::move(on_timer)) {
  loop_.add_timer(this);
}

Timer::~Timer() { loop_.remove_timer(this); }

void Timer::restart() { due_ = EventLoop::Clock::now() + std::chrono::milliseconds(interval_); }

void Timer::set_interval(int ms) {
  if (ms == interval_) return;
  interval_ = ms;
  if (enabled_) restart();
}

void Timer::set_enabled(bool on) {
  if (on == enabled_) return;
  enabled_ = on;
  if (on) restart();
}

}  // namespace lw
