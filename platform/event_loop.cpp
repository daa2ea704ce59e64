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

EventLoop::EventLoop() : m_io(std::make_unique<Io>()) {}
EventLoop::~EventLoop() = default;

boost::asio::io_context& LoopIoContext(EventLoop& loop) { return loop.m_io->context; }

EventLoop& EventLoop::instance() {
  // One per process: the window thread's loop, which every thread posts to.
  // Never destroyed: threads the exit does not wait for (a child's reaper
  // noticing the browser's end) may still post while the process ends.
  static EventLoop* const loop = new EventLoop;
  return *loop;
}

void EventLoop::bind_to_current_thread() { m_window_thread = std::this_thread::get_id(); }

bool EventLoop::on_window_thread() const { return std::this_thread::get_id() == m_window_thread; }

void EventLoop::post(Task task) {
  std::lock_guard<std::mutex> g(m_lock);
  m_tasks.push_back(std::move(task));
  wake_locked();
}

void EventLoop::wake_locked() {
  // A handler running on the window thread ends the wait it runs in anyway.
  if (!m_sleeping || on_window_thread()) return;
  m_sleeping = false;  // one wake-up is enough
  boost::asio::post(m_io->context, [] {});
}

void EventLoop::process_pending() {
  if (m_window_thread == std::thread::id{}) bind_to_current_thread();
  // Take only what is queued now; tasks posted by these tasks run in the next
  // round, so a task that keeps re-posting cannot starve the caller.
  size_t budget;
  {
    std::lock_guard<std::mutex> g(m_lock);
    budget = m_tasks.size();
  }
  while (budget-- > 0) {
    Task task;
    {
      std::lock_guard<std::mutex> g(m_lock);
      if (m_tasks.empty()) break;
      task = std::move(m_tasks.front());
      m_tasks.pop_front();
    }
    task();  // may pump re-entrantly
  }
  run_due_timers();
}

EventLoop::Clock::time_point EventLoop::next_timer_due() const {
  auto next = Clock::time_point::max();
  for (const Timer* t : m_timers)
    if (t->m_enabled && t->m_interval > 0 && !t->m_firing) next = std::min(next, t->m_due);
  return next;
}

void EventLoop::run_due_timers() {
  const auto now = Clock::now();
  // Copy: a handler may create, destroy or re-arm timers.
  std::vector<Timer*> due;
  for (Timer* t : m_timers)
    if (t->m_enabled && t->m_interval > 0 && !t->m_firing && t->m_due <= now) due.push_back(t);
  for (Timer* t : due) {
    if (std::find(m_timers.begin(), m_timers.end(), t) == m_timers.end()) continue;
    if (!t->m_enabled || t->m_firing) continue;
    t->m_due = now + std::chrono::milliseconds(t->m_interval);
    t->m_firing = true;  // a handler that pumps must not see its own timer again
    auto on_timer = t->m_on_timer;
    on_timer();
    if (std::find(m_timers.begin(), m_timers.end(), t) != m_timers.end()) t->m_firing = false;
  }
}

void EventLoop::set_idle_hook(Task hook) { m_idle_hook = std::move(hook); }

void EventLoop::wait_for_work(int ms) {
  if (m_idle_hook) {
    bool idle;
    {
      std::lock_guard<std::mutex> g(m_lock);
      idle = m_tasks.empty() && !m_quit;
    }
    if (idle) m_idle_hook();
  }
  bool quitting;
  {
    std::lock_guard<std::mutex> g(m_lock);
    if (!m_tasks.empty()) return;
    quitting = m_quit;
    m_sleeping = !quitting;
  }
  if (quitting) {
    // No sleep once quit, but a reply a wait still expects is read.
    m_io->context.poll();
    return;
  }
  auto deadline = Clock::now() + std::chrono::milliseconds(std::max(ms, 0));
  deadline = std::min(deadline, next_timer_due());
  // One handler at most: a wake-up, or I/O of a connection on this loop,
  // whose messages are tasks for the caller to run.
  m_io->context.run_one_until(deadline);
  std::lock_guard<std::mutex> g(m_lock);
  m_sleeping = false;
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
    std::lock_guard<std::mutex> g(m_lock);
    m_quit = true;
    wake_locked();
  }
  m_wake.notify_all();
}

void EventLoop::clear_quit() {
  std::lock_guard<std::mutex> g(m_lock);
  m_quit = false;
}

bool EventLoop::quit_requested() const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_quit;
}

bool EventLoop::invoke_and_wait(Task task, std::chrono::milliseconds timeout) {
  if (on_window_thread()) {
    task();
    return true;
  }
  // Shared with the queued task, which may outlive this call when the wait
  // ends early: it then sees `abandoned` and skips the work. Guarded by
  // m_lock, and finishing notifies m_wake, which quit() notifies too, so a
  // waiter wakes for whichever comes first.
  struct Shared {
    bool started = false, finished = false, abandoned = false;
  };
  auto shared = std::make_shared<Shared>();
  std::unique_lock<std::mutex> lk(m_lock);
  // After quit() nothing takes tasks any more.
  if (m_quit) return false;
  m_tasks.push_back([this, shared, task = std::move(task)] {
    {
      std::lock_guard<std::mutex> g(m_lock);
      if (shared->abandoned) return;
      shared->started = true;
    }
    try {
      task();
    } catch (...) {
      // The caller only learns that the work ended; the task reports its own errors.
    }
    {
      std::lock_guard<std::mutex> g(m_lock);
      shared->finished = true;
    }
    m_wake.notify_all();
  });
  wake_locked();
  m_wake.wait_for(lk, timeout, [&] { return shared->finished || m_quit; });
  // A task already running is allowed to finish; its outcome stays unread.
  if (!shared->finished) shared->abandoned = true;
  return shared->finished;
}

void EventLoop::add_timer(Timer* t) { m_timers.push_back(t); }

void EventLoop::remove_timer(Timer* t) {
  m_timers.erase(std::remove(m_timers.begin(), m_timers.end(), t), m_timers.end());
}

Timer::Timer(std::function<void()> on_timer, EventLoop& loop) : m_loop(loop), m_on_timer(std::move(on_timer)) {
  m_loop.add_timer(this);
}

Timer::~Timer() { m_loop.remove_timer(this); }

void Timer::restart() { m_due = EventLoop::Clock::now() + std::chrono::milliseconds(m_interval); }

void Timer::set_interval(int ms) {
  if (ms == m_interval) return;
  m_interval = ms;
  if (m_enabled) restart();
}

void Timer::set_enabled(bool on) {
  if (on == m_enabled) return;
  m_enabled = on;
  if (on) restart();
}

}  // namespace lw
