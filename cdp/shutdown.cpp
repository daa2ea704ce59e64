#include "cdp/shutdown.h"

#include <exception>
#include <string>

#include "base/log.h"
#include "cdp/cdp_client.h"
#include "cdp/cdp_connection.h"
#include "cdp/message_text.h"
#include "platform/console.h"
#include "platform/process.h"
#include "platform/window_task.h"

namespace {

// Chromium closes its windows, writes its profile and exits well within
// this; one that takes longer is stopped at the program's exit instead.
constexpr int kBrowserCloseWaitMs = 3000;

CdpRequest BrowserCloseRequest() { return CdpRequest(kBrowserCloseId, "Browser.close", ""); }

CdpRequest CloseTabRequest(CdpClient& client) {
  return client.request_in("", "Target.closeTarget", {.family = IdFamily::Close})
      .params("{\"targetId\":" + JsonQuote(client.session().target_id) + "}");
}

// Asked while the socket still carries requests, so the browser ends now
// rather than being stopped seconds later at the program's exit. Blocks the
// window thread without pumping it: nothing may start while the host ends.
bool LeaveBrowserOpen(const CdpClient& client) {
  const ShutdownHooks& hooks = client.shutdown_hooks();
  return hooks.leave_browser_open && hooks.leave_browser_open();
}

void CloseLaunchedBrowser(CdpClient& client) {
  if (LeaveBrowserOpen(client)) return;
  CdpRequest request = BrowserCloseRequest();
  WriteLog("CloseBrowserAndExit - send: " + request.text());
  client.send(std::move(request));
  client.connection().flush();
  const ShutdownHooks& hooks = client.shutdown_hooks();
  const lw::ChildProcess* browser = hooks.browser ? hooks.browser() : nullptr;
  if (!browser) return;
  if (browser->wait_for_exit(kBrowserCloseWaitMs))
    WriteLog("CloseBrowserAndExit - browser exited");
  else
    WriteLog("CloseBrowserAndExit - browser still running");
}

}  // namespace

void CloseBrowserAndExit(CdpClient& client) {
  // The close below blocks without pumping: the script's last lines go first,
  // the reader must not wait for the window thread to catch up, and the
  // close requests are written before the wait.
  lw::Console::instance().flush();
  client.mark_closing();
  client.reader().stop_holding_back();
  try {
    WriteLog("Quit");
  } catch (...) {
    // A log that cannot be written must not keep the browser from closing.
  }
  try {
    WriteLog("CloseBrowserAndExit - begin");
    if (client.connection().connected()) {
      CdpRequest request = CloseTabRequest(client);
      WriteLog("CloseBrowserAndExit - send: " + request.text());
      client.send(std::move(request));
      CloseLaunchedBrowser(client);
    }
    client.reader().stop();
    client.connection().close();
    WriteLog("CloseBrowserAndExit - WS closed");
  } catch (const std::exception& e) {
    WriteLog(std::string("CloseBrowserAndExit EX: ") + e.what());
  } catch (...) {
    // Whatever failed, the window still has to close below.
    WriteLog("CloseBrowserAndExit EX: unknown");
  }
  try {
    PostWindowTask([close = client.shutdown_hooks().close_window] {
      if (close) close();
    });
  } catch (...) {
    // No loop to post to means the host is ending already.
  }
}

bool SendBrowserClose(CdpClient& client) {
  client.mark_closing();
  if (client.session().session_id.empty()) return false;
  // The window thread stops pumping after this (the host ends).
  client.reader().stop_holding_back();
  try {
    client.send(LeaveBrowserOpen(client) ? CloseTabRequest(client) : BrowserCloseRequest());
    client.connection().flush();
    return true;
  } catch (...) {
    // The caller stops the browser process instead; false says so.
    return false;
  }
}
