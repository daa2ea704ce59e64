#pragma once
// Bringing a lost browser back: the lost session is dropped at once, and a
// new browser process, connection and page session are built in its place,
// at most `limit` times per run so a browser that keeps dying cannot hold a
// run in a loop. What dropping, starting and resuming mean is handed in, so
// this class knows nothing of the runner or the window. Window thread only.
#include <functional>
#include <memory>
#include <string>

struct RelaunchHooks {
  std::function<void()> drop_session;          // forget and stop everything of the lost session
  std::function<bool()> start_session;         // build a new one; true when it is ready
  std::function<void()> session_restored;      // the new session is ready: let the work go on
  std::function<void(const std::string& why)> give_up;  // no relaunch (off, limit, start failed)
  // True once the host is closing (a signal, a quit): a browser started then
  // would only be closed again, or outlive the close.
  std::function<bool()> closing;
};

class BrowserRelaunch {
 public:
  BrowserRelaunch(bool enabled, int limit, RelaunchHooks hooks);

  // Drops the lost session now. The relaunch itself runs as a task of its
  // own, so a wait that was cut short by the loss has unwound first.
  void on_loss(const std::string& why);
  int relaunches() const { return count_; }

 private:
  void post_relaunch(const std::string& why);
  void relaunch(const std::string& why);

  bool enabled_;
  int limit_;
  int count_ = 0;  // relaunch attempts so far in this run
  RelaunchHooks hooks_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
