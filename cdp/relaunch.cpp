#include "cdp/relaunch.h"

#include "base/log.h"
#include "platform/event_loop.h"

BrowserRelaunch::BrowserRelaunch(bool enabled, int limit, RelaunchHooks hooks)
    : enabled_(enabled), limit_(limit), hooks_(std::move(hooks)) {}

void BrowserRelaunch::on_loss(const std::string& why) {
  hooks_.drop_session();
  if (!enabled_) {
    hooks_.give_up("browser lost (" + why + "); not relaunched: [Browser] Relaunch=0");
    return;
  }
  if (count_ >= limit_) {
    hooks_.give_up("browser lost (" + why + "); not relaunched: [Browser] RelaunchLimit=" +
                    std::to_string(limit_) + " reached");
    return;
  }
  post_relaunch(why);
}

void BrowserRelaunch::post_relaunch(const std::string& why) {
  // The task may outlive this object (a test host torn down mid-recovery).
  lw::EventLoop::instance().post([this, alive = std::weak_ptr<bool>(alive_), why] {
    if (alive.lock()) relaunch(why);
  });
}

void BrowserRelaunch::relaunch(const std::string& why) {
  if (hooks_.closing && hooks_.closing()) {
    WriteLog("Relaunch skipped: the host is closing");
    return;
  }
  ++count_;
  const std::string attempt = std::to_string(count_) + "/" + std::to_string(limit_);
  WriteLog("Relaunching the browser (" + attempt + ")");
  if (hooks_.start_session()) {
    WriteLog("Browser relaunched (" + attempt + ") after: " + why);
    hooks_.session_restored();
    return;
  }
  // A browser that does not come back is tried again within the limit; the
  // half-built session is dropped like a lost one.
  hooks_.drop_session();
  if (count_ < limit_) {
    post_relaunch(why);
    return;
  }
  hooks_.give_up("browser lost (" + why + ") and could not be started again (" + attempt +
                  " attempts; see the log)");
}
