/*
 * Turns signs of a dead browser or page into at most one call of the loss handler per session
 * generation. watch ties a process exit to the generation current at that moment, and notice drops
 * whatever no longer matches. PageLossReason and DescribeExit only word the reasons and touch no
 * state.
 */
#include "cdp/browser_loss.h"

#include "base/log.h"
#include "platform/event_loop.h"
#include "platform/process.h"

namespace {

std::string ParamText(const Json& msg, const char* name) {
  const auto params = msg.find("params");
  return params != msg.end() ? MemberText(*params, name) : "";
}

}  // namespace

void BrowserLoss::set_handler(std::function<bool()> wanted, std::function<void(const std::string& why)> on_loss) {
  wanted_ = std::move(wanted);
  on_loss_ = std::move(on_loss);
}

void BrowserLoss::notice(int generation, const std::string& why) {
  if (generation != generation_ || lost_) return;
  if (!on_loss_ || (wanted_ && !wanted_())) return;
  WriteLog("Browser lost: " + why);
  // Both marks change before the handler runs, so it already sees the loss, and a repeated notice
  // for the old generation raised from inside it is dropped.
  lost_ = true;
  ++generation_;
  // A copy: the handler may replace itself.
  auto on_loss = on_loss_;
  on_loss(why);
}

void BrowserLoss::watch(const std::shared_ptr<lw::ChildProcess>& browser) {
  lost_ = false;
  if (!browser) return;
  const int generation = generation_;
  // The exit is heard on another thread, maybe after this object is gone.
  browser->on_exit([alive = std::weak_ptr<BrowserLoss*>(self_), generation](int code) {
    // Posting moves the work to the event loop, where the weak pointer is locked only when the
    // task runs.
    lw::EventLoop::instance().post([alive, generation, why = "the browser process " + DescribeExit(code)] {
      if (const auto self = alive.lock()) (*self)->notice(generation, why);
    });
  });
}

std::string DescribeExit(int exitCode) {
  // 137 reads as signal 9, while 128 itself is still a plain status.
  if (exitCode > 128) return "was killed by signal " + std::to_string(exitCode - 128);
  if (exitCode < 0) return "ended";
  return "exited with status " + std::to_string(exitCode);
}

std::string PageLossReason(const Json& msg, const std::string& targetId, const std::string& sessionId) {
  if (!msg.is_object()) return "";
  const std::string method = MemberText(msg, "method");
  // Empty ids are ruled out first, since a missing field read as "" would otherwise match them.
  if (method == "Inspector.targetCrashed" && !sessionId.empty() && MemberText(msg, "sessionId") == sessionId)
    return "the page's renderer crashed (Inspector.targetCrashed)";
  const bool ourTarget = !targetId.empty() && ParamText(msg, "targetId") == targetId;
  if (method == "Target.targetCrashed" && ourTarget) return "the page's renderer crashed (Target.targetCrashed)";
  if (method == "Target.targetDestroyed" && ourTarget) return "the page was closed (Target.targetDestroyed)";
  if (method == "Target.detachedFromTarget" && !sessionId.empty() && ParamText(msg, "sessionId") == sessionId)
    return "the page session was detached (Target.detachedFromTarget)";
  return "";
}
