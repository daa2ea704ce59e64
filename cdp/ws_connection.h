#pragma once
// The one browser WebSocket of the host and the routines that use it.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/websocket.h"

struct WsConnection {
  // Shared with the reader, which the connection calls from its own thread
  // while the window thread sends; null when not connected.
  std::shared_ptr<lw::WebSocketClient> hWebSocket;
  std::string url;  // the browser-level URL it was opened on; "" when closed
  bool connected() const { return hWebSocket != nullptr; }
};

struct WsUrlParts {
  bool ok = false;
  std::string host;
  uint16_t port = 80;
  std::string path = "/";
  bool secure = false;
};
WsUrlParts ParseWsUrl(const std::string& url);

// Throws std::runtime_error: "WS URL parse error", "WebSocket HTTP handshake
// failed", "WebSocket upgrade failed".
WsConnection WS_Connect(const std::string& url);
// Throws std::runtime_error("WebSocket send failed") when not connected or
// the connection has ended; a send that fails later ends the connection.
void WS_Send(const WsConnection& conn, const std::string& text);
// One whole message; "" when the connection ended. Throws std::runtime_error
// "WebSocket receive failed: hr=0x" + 8 hex digits on a receive failure.
std::string WS_Recv(const WsConnection& conn);
// From now on every message goes to `receiver` (see lw::WebSocketReceiver);
// not connected: the receiver is told the end at once.
void WS_Deliver(const WsConnection& conn, lw::WebSocketReceiver receiver);
// Sends the close frame so that a blocked WS_Recv returns "".
void WS_Shutdown(const WsConnection& conn);
void WS_Close(WsConnection& conn);
