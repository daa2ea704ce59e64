#include "cdp/shutdown.h"

#include <exception>
#include <string>

#include "app/globals.h"
#include "app/log.h"
#include "app/window_messages.h"
#include "cdp/message_text.h"
#include "cdp/reader_thread.h"
#include "cdp/ws_connection.h"

void CloseBrowserAndExit() {
  try {
    WriteLog("Quit");
  } catch (...) {
  }
  try {
    WriteLog("CloseBrowserAndExit - begin");
    if (g_WsConn.connected()) {
      const std::string request = "{\"id\":" + std::to_string(NextCloseId()) +
                                  ",\"method\":\"Target.closeTarget\",\"params\":{\"targetId\":\"" + g_TargetId +
                                  "\"}}";
      WriteLog("CloseBrowserAndExit - send: " + request);
      WS_Send(g_WsConn, request);
    }
    StopReaderThread();
    WS_Close(g_WsConn);
    WriteLog("CloseBrowserAndExit - WS closed");
  } catch (const std::exception& e) {
    WriteLog(std::string("CloseBrowserAndExit EX: ") + e.what());
  } catch (...) {
    WriteLog("CloseBrowserAndExit EX: unknown");
  }
  try {
    PostFormMessage(WM_CLOSE);
  } catch (...) {
  }
}

bool SendBrowserClose() {
  if (StrGSession1.empty()) return false;
  try {
    WS_Send(g_WsConn, "{\"id\":" + std::to_string(kBrowserCloseId) + ",\"method\":\"Browser.close\"}");
    return true;
  } catch (...) {
    return false;
  }
}
