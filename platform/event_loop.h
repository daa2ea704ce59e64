#pragma once
// The window thread's event loop: the one loop of the host. Tasks posted from
// any thread run on the window thread in FIFO order; timers fire there too.
// Waits that must stay responsive (the CDP waits) pump it re-entrantly with
// process_pending() and sleep in wait_for_work(), which returns the moment
// something is posted, so a round trip never pays a fixed tick. The thread
// sleeps in an I/O reactor (platform/event_loop_io.h), so the browser
// connection can live on the window thread too.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace boost::asio {
class io_context;
}

namespace lw {

class Timer;

class EventLoop {
 public:
  using Task = std::function<void()>;
  using Clock = std::chrono::steady_clock;

  // The process's loop. The thread that first calls run() or process_pending()
  // becomes the window thread (tests may call bind_to_current_thread()).
  static EventLoop& instance();
  EventLoop();
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // Any thread. Never blocks on the window thread.
  void post(Task task);

  // Window thread. Runs every task queued at the time of the call (and those
  // they post) plus every timer that is due; safe to call from inside a task.
  void process_pending();

  // Window thread. Returns when a task is posted, a timer falls due, quit()
  // is called, I/O of a connection on this loop was handled, or `ms`
  // milliseconds have passed, whichever comes first.
  void wait_for_work(int ms);

  // Window thread. Pumps until `done()` is true or `timeout_ms` has passed;
  // the condition is checked before the deadline, so a result that arrived
  // during the last pump still counts. Returns done().
  bool spin_until(const std::function<bool()>& done, int64_t timeout_ms);

  // Window thread: pumps until quit() is called.
  void run();
  // Any thread.
  void quit();
  // Window thread: undoes quit(). The process has one loop, and a test
  // that quits it must not leave it quit for the tests after it.
  void clear_quit_for_testing();
  bool quit_requested() const;

  // Any thread but the window thread: runs `task` on the window thread and
  // waits for it to finish. False when the timeout passed first or the loop
  // has quit (the waiter wakes at once); the task is then skipped if it has
  // not started.
  bool invoke_and_wait(Task task, std::chrono::milliseconds timeout);

  bool on_window_thread() const;
  void bind_to_current_thread();

  // Runs on the window thread each time it is about to wait with nothing
  // queued: the moment to hand over work kept back in batches (buffered
  // output). Set once at start-up, before the loop runs.
  void set_idle_hook(Task hook);

 private:
  friend class Timer;
  struct Io;
  friend boost::asio::io_context& LoopIoContext(EventLoop& loop);
  // Caller holds lock_: wakes the window thread if it sleeps in the reactor.
  void wake_locked();
  void add_timer(Timer* t);
  void remove_timer(Timer* t);
  void run_due_timers();
  Clock::time_point next_timer_due() const;

  const std::unique_ptr<Io> io_;  // the reactor the window thread sleeps in
  mutable std::mutex lock_;
  std::condition_variable wake_;  // for invoke_and_wait's callers, not the window thread
  std::deque<Task> tasks_;        // guarded by lock_
  bool quit_ = false;             // guarded by lock_
  bool sleeping_ = false;         // guarded by lock_: the window thread waits in the reactor
  std::thread::id window_thread_; // set once, before other threads post
  std::vector<Timer*> timers_;    // window thread only
  Task idle_hook_;                // set before other threads start
};

// A timer with the behaviour of the classic desktop timer component: it fires
// every `interval` ms while enabled; assigning the same interval or enabling
// an enabled timer changes nothing (the countdown is not restarted); a new
// interval restarts the countdown. An interval of 0 never fires.
// Window thread only.
class Timer {
 public:
  explicit Timer(std::function<void()> on_timer, EventLoop& loop = EventLoop::instance());
  ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  void set_interval(int ms);
  int interval() const { return interval_; }
  void set_enabled(bool on);
  bool enabled() const { return enabled_; }

 private:
  friend class EventLoop;
  void restart();
  EventLoop& loop_;
  std::function<void()> on_timer_;
  int interval_ = 1000;
  bool enabled_ = false;
  bool firing_ = false;
  EventLoop::Clock::time_point due_{};
};

}  // namespace lw
