#include "cdp/relaunch.h"

#include "base/log.h"
#include "platform/event_loop.h"

BrowserRelaunch::BrowserRelaunch(bool enabled, int limit, RelaunchHooks hooks)
    : m_enabled(enabled), m_limit(limit), m_hooks(std::move(hooks)) {}

void BrowserRelaunch::on_loss(const std::string& why) {
  m_hooks.drop_session();
  if (!m_enabled) {
    m_hooks.give_up("browser lost (" + why + "); not relaunched: [Browser] Relaunch=0");
    return;
  }
  if (m_count >= m_limit) {
    m_hooks.give_up("browser lost (" + why + "); not relaunched: [Browser] RelaunchLimit=" +
                    std::to_string(m_limit) + " reached");
    return;
  }
  post_relaunch(why);
}

void BrowserRelaunch::post_relaunch(const std::string& why) {
  // The task may outlive this object (a test host torn down mid-recovery).
  lw::EventLoop::instance().post([this, alive = std::weak_ptr<bool>(m_alive), why] {
    if (alive.lock()) relaunch(why);
  });
}

void BrowserRelaunch::relaunch(const std::string& why) {
  if (m_hooks.closing && m_hooks.closing()) {
    WriteLog("Relaunch skipped: the host is closing");
    return;
  }
  ++m_count;
  const std::string attempt = std::to_string(m_count) + "/" + std::to_string(m_limit);
  WriteLog("Relaunching the browser (" + attempt + ")");
  if (m_hooks.start_session()) {
    WriteLog("Browser relaunched (" + attempt + ") after: " + why);
    m_hooks.session_restored();
    return;
  }
  // A browser that does not come back is tried again within the limit; the
  // half-built session is dropped like a lost one.
  m_hooks.drop_session();
  if (m_count < m_limit) {
    post_relaunch(why);
    return;
  }
  m_hooks.give_up("browser lost (" + why + ") and could not be started again (" + attempt +
                  " attempts; see the log)");
}
