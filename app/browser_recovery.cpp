#include "app/browser_recovery.h"

#include <memory>

#include "app/form.h"
#include "app/ports_file.h"
#include "base/log.h"
#include "bridge/page_output.h"
#include "cdp/browser_loss.h"
#include "cdp/cdp_client.h"
#include "cdp/dispatch.h"
#include "cdp/execution_contexts.h"
#include "cdp/reader_thread.h"
#include "cdp/relaunch.h"
#include "cdp/session_startup.h"
#include "cdp/ws_connection.h"
#include "platform/console.h"
#include "platform/process.h"
#include "steps/page_load.h"
#include "steps/run_end.h"
#include "steps/step_runner.h"

namespace {

// A browser that still runs (its renderer crashed, or only the connection
// went) holds the profile and the port the next one needs.
constexpr int kBrowserStopGraceMs = 5000;

void StopLostBrowser(const std::shared_ptr<lw::ChildProcess>& browser) {
  if (!browser || !browser->is_running()) return;
  browser->terminate();
  if (browser->wait_for_exit(kBrowserStopGraceMs)) return;
  browser->kill();
  if (!browser->wait_for_exit(kBrowserStopGraceMs))
    WriteLog("Browser relaunch: the lost browser (pid " + std::to_string(browser->pid()) + ") did not end");
}

// Everything the lost session left behind, so nothing of it reaches the
// next one: its reader and what it queued, the socket, its unanswered
// captures, the process, the session and target ids, and the execution
// contexts with their bridges.
void DropSession() {
  if (Form1) Form1->runner.suspend();
  DiscardReaderThread();
  WS_Close(g_WsConn);
  // Their answers would only ever have come from the lost browser.
  AbandonPendingCaptures("the browser was lost before the capture was written");
  if (Form1) {
    StopLostBrowser(Form1->browser.process);
    Form1->browser.process.reset();
    Form1->browser.ready = false;
  }
  TheCdpClient().session() = PageSession{};
  TheCdpClient().contexts().reset();
}

void SessionRestored() {
  if (!Form1) return;
  // A browser on Port=0 chose a new port.
  WritePortsFile(Form1->home, Form1->browser.port, Form1->endpoint.port());
  // The new page has had no load event yet that would fill window.__GV.
  ExecJS(GlobalVarRefillScript(Form1->bridge.trusted(), Form1->TokenList.get()));
  Form1->runner.resume();
}

void GiveUp(const std::string& why) {
  lw::Console::instance().memo_append("[CDP] " + why);
  if (Form1) Form1->run_end.fail(lw::ExitStatus::kBrowserLost, "browser", why);
}

}  // namespace

void InstallBrowserRecovery() {
  if (!Form1) return;
  const Settings& s = Form1->settings;
  Form1->relaunch = std::make_unique<BrowserRelaunch>(
      s.Relaunch == 1, s.RelaunchLimit,
      RelaunchHooks{DropSession, [] { return Form1 && StartCdpSession(Form1->browser_launch(), Form1->browser); }, SessionRestored, GiveUp});
  SetBrowserLossHandler(
      // A browser that ends while the host closes it, or after the host
      // closed its socket, was not lost.
      [] { return Form1 && !Form1->closed && g_WsConn.connected(); },
      [](const std::string& why) {
        if (Form1 && Form1->relaunch) Form1->relaunch->on_loss(why);
      });
}
