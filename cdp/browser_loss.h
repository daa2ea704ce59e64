#pragma once
// Noticing that the browser under the session is gone: its process ended,
// its connection dropped, or the page we drive crashed or was closed. A
// session that lost its browser must be replaced or given up at once; left
// alone, every later request of the run would wait into the void.
//
// Each session start counts as a generation. Notices carry the generation
// they were raised for, so a late notice from a session already replaced
// (its process's exit, its reader's end) changes nothing. Window thread,
// unless a function says otherwise.
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "cdp/message_text.h"

namespace lw {
class ChildProcess;
}

// Thrown by a wait whose session was lost, or closed by the host: such a
// wait never yields a value.
struct BrowserLostError : std::runtime_error {
  explicit BrowserLostError(const std::string& what) : std::runtime_error(what) {}
};

// What the client knows of losing its browser. Window thread only.
class BrowserLoss {
 public:
  explicit BrowserLoss(int generation = 0) : generation_(generation) {}
  BrowserLoss(const BrowserLoss&) = delete;
  BrowserLoss& operator=(const BrowserLoss&) = delete;
  int generation() const { return generation_; }
  bool lost() const { return lost_; }
  void set_handler(std::function<bool()> wanted, std::function<void(const std::string& why)> on_loss);
  void notice(int generation, const std::string& why);
  void watch(const std::shared_ptr<lw::ChildProcess>& browser);

 private:
  int generation_ = 0;
  bool lost_ = false;
  std::function<bool()> wanted_;
  std::function<void(const std::string&)> on_loss_;
  std::shared_ptr<BrowserLoss*> self_ = std::make_shared<BrowserLoss*>(this);
};

// generation(): the current session generation, advanced by every accepted
// loss. lost(): true from an accepted loss until the next session is watched.
//
// set_handler: `wanted` says whether the session is still meant to live
// (false while the host closes it on purpose: its end is then no loss);
// `on_loss` acts on an accepted loss. Without a handler, notices only go to
// the log.
//
// notice: accepts the first notice of the current generation: logs why,
// marks the session lost, advances the generation (so every wait of the lost
// session ends at once) and calls the handler. Other notices are dropped.
//
// watch: a session is ready: its browser process's exit becomes a notice of
// this generation, and the lost mark is cleared.

// Why an incoming event means the page we drive is gone (its renderer
// crashed, the target was destroyed, our session was detached); "" when it
// does not.
std::string PageLossReason(const Json& msg, const std::string& targetId, const std::string& sessionId);
// "exited with status 1", "killed by signal 9".
std::string DescribeExit(int exitCode);
