#include "app/host_exit.h"

#include "app/form.h"
#include "base/log.h"
#include "cdp/reader_thread.h"
#include "cdp/ws_connection.h"
#include "platform/process.h"

namespace {

// The browser was asked to close while the socket still carried requests
// and has normally gone by now; this stop is only the fallback for one that
// did not hear or did not act, which would otherwise keep running without
// an owner.
constexpr int kBrowserExitGraceMs = 5000;

void StopLaunchedBrowser(lw::ChildProcess* browser) {
  if (!browser || browser->wait_for_exit(kBrowserExitGraceMs)) return;
  WriteLog("Browser still running at exit: stopping it");
  browser->terminate();
  if (!browser->wait_for_exit(3000)) browser->kill();
}

}  // namespace

void ReleaseHostAtExit() {
  StopReaderThread();
  WS_Close(g_WsConn);
  if (!Form1) return;
  Form1->endpoint.stop();
  Form1->SQLConnection.reset();
  StopLaunchedBrowser(Form1->browser.process.get());
}
