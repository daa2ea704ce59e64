#include "app/host_exit.h"

#include "app/form.h"
#include "app/log.h"
#include "cdp/reader_thread.h"
#include "cdp/ws_connection.h"

void ReleaseHostAtExit() {
  StopReaderThread();
  WS_Close(g_WsConn);
  if (Form1) {
    Form1->IdHTTPServer1.reset();
    Form1->SQLConnection.reset();
  }
}
