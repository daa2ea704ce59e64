#pragma once
// The one browser WebSocket of the host.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/websocket.h"

// A value: copies share one socket. The host's copy (CdpClient::connection)
// belongs to the window thread, which opens, sends on and closes it; the
// reader and a start-up receive deadline keep copies of their own, so the
// socket outlives a close on the window thread until they let it go.
class CdpConnection {
 public:
  // Not connected.
  CdpConnection() = default;
  // Wraps a socket already open (tests hand in a fake one).
  explicit CdpConnection(std::shared_ptr<lw::WebSocketClient> socket, std::string url = {})
      : socket_(std::move(socket)), url_(std::move(url)) {}

  // Throws std::runtime_error: "WS URL parse error", "WebSocket HTTP
  // handshake failed", "WebSocket upgrade failed".
  static CdpConnection connect(const std::string& url);

  bool connected() const { return socket_ != nullptr; }
  // The browser-level URL it was opened on; "" when closed.
  const std::string& url() const { return url_; }

  // Throws std::runtime_error("WebSocket send failed") when not connected or
  // the connection has ended; a send that fails later ends the connection.
  void send(const std::string& text) const;
  // One whole message; "" when the connection ended. Throws
  // std::runtime_error "WebSocket receive failed: hr=0x" + 8 hex digits on a
  // receive failure.
  std::string receive() const;
  // From now on every message goes to `receiver` (see lw::WebSocketReceiver);
  // not connected: the receiver is told the end at once.
  void deliver(lw::WebSocketReceiver receiver) const;
  // Any thread: reading goes on after the receiver held it. The function
  // holds the socket weakly: it does nothing once the socket is gone.
  std::function<void()> reading_resumer() const;
  // Waits (bounded) until what was sent is written: before the window thread
  // blocks without serving its loop, on which the connection lives.
  void flush() const;
  // Sends the close frame so that a blocked receive() returns "".
  void shutdown() const;
  // Closes the socket and forgets it here; other copies still hold it.
  void close();

 private:
  // Shared with the reader, which the connection calls from its own thread
  // while the window thread sends; null when not connected.
  std::shared_ptr<lw::WebSocketClient> socket_;
  std::string url_;
};

struct WsUrlParts {
  bool ok = false;
  std::string host;
  uint16_t port = 80;
  std::string path = "/";
  bool secure = false;
};
WsUrlParts ParseWsUrl(const std::string& url);
