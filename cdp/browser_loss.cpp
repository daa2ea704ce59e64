#include "cdp/browser_loss.h"

#include "base/log.h"
#include "platform/event_loop.h"
#include "platform/process.h"

namespace {

int g_Generation = 0;  // window thread only
bool g_Lost = false;   // window thread only
std::function<bool()> g_SessionWanted;                  // window thread only
std::function<void(const std::string&)> g_OnLoss;       // window thread only

std::string ParamText(const Json& msg, const char* name) {
  const auto params = msg.find("params");
  return params != msg.end() ? MemberText(*params, name) : "";
}

}  // namespace

int SessionGeneration() { return g_Generation; }
bool SessionLost() { return g_Lost; }

void SetBrowserLossHandler(std::function<bool()> wanted, std::function<void(const std::string& why)> on_loss) {
  g_SessionWanted = std::move(wanted);
  g_OnLoss = std::move(on_loss);
}

void ClearBrowserLossHandler() {
  g_SessionWanted = nullptr;
  g_OnLoss = nullptr;
}

void NoticeBrowserLoss(int generation, const std::string& why) {
  if (generation != g_Generation || g_Lost) return;
  if (!g_OnLoss || (g_SessionWanted && !g_SessionWanted())) return;
  WriteLog("Browser lost: " + why);
  g_Lost = true;
  ++g_Generation;
  // A copy: the handler may replace itself.
  auto on_loss = g_OnLoss;
  on_loss(why);
}

void PostBrowserLoss(int generation, const std::string& why) {
  lw::EventLoop::instance().post([generation, why] { NoticeBrowserLoss(generation, why); });
}

void WatchBrowserSession(const std::shared_ptr<lw::ChildProcess>& browser) {
  g_Lost = false;
  if (!browser) return;
  const int generation = g_Generation;
  browser->on_exit([generation](int code) {
    PostBrowserLoss(generation, "the browser process " + DescribeExit(code));
  });
}

std::string DescribeExit(int exitCode) {
  if (exitCode > 128) return "was killed by signal " + std::to_string(exitCode - 128);
  if (exitCode < 0) return "ended";
  return "exited with status " + std::to_string(exitCode);
}

std::string PageLossReason(const Json& msg, const std::string& targetId, const std::string& sessionId) {
  if (!msg.is_object()) return "";
  const std::string method = MemberText(msg, "method");
  if (method == "Inspector.targetCrashed" && !sessionId.empty() && MemberText(msg, "sessionId") == sessionId)
    return "the page's renderer crashed (Inspector.targetCrashed)";
  const bool ourTarget = !targetId.empty() && ParamText(msg, "targetId") == targetId;
  if (method == "Target.targetCrashed" && ourTarget) return "the page's renderer crashed (Target.targetCrashed)";
  if (method == "Target.targetDestroyed" && ourTarget) return "the page was closed (Target.targetDestroyed)";
  if (method == "Target.detachedFromTarget" && !sessionId.empty() && ParamText(msg, "sessionId") == sessionId)
    return "the page session was detached (Target.detachedFromTarget)";
  return "";
}
