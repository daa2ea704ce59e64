#pragma once
// Client WebSocket seam. One sender thread and one receiver may use a client
// at the same time; shutdown() from any thread releases a blocked receive.
// Messages are taken either by blocking in receive() or, once deliver_to()
// was called, handed to a receiver as they arrive. A connection does its I/O
// on a thread of its own, or on the window thread's event loop, which then
// serves it whenever it waits for work. Implementation: websocket_beast.cpp;
// tests can install a factory.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace lw {

// Takes what a connection receives once deliver_to() was called. Never two
// calls at once, in the order received, on the thread that does the
// connection's I/O (or, for the end, on the thread that called shutdown() or
// close()): quick work only, and never a call back into the connection.
struct WebSocketReceiver {
  // One whole message. False: read nothing more until resume_reading(), so
  // a receiver that falls behind leaves the backlog in the socket and the
  // peer rather than in memory.
  std::function<bool(std::string message)> message;
  // Once, last. `code` 0: the peer closed, the connection ended or
  // shutdown() or close() was called; negative: receiving (or a send that
  // had already returned) failed, `what` says how.
  std::function<void(int32_t code, const std::string& what)> ended;
};

class WebSocketClient {
 public:
  virtual ~WebSocketClient() = default;
  // Queues one text message and returns without waiting for it to be
  // written. Throws std::runtime_error when the connection has ended or is
  // closing; a write that fails after the call returned ends the connection
  // with that failure, which the receiving side is told.
  virtual void send_text(const std::string& text) = 0;
  // Blocks for one whole message. Returns "" when the peer closed, the
  // connection ended or shutdown() was called; throws WebSocketError with a
  // negative code on a receive failure. Not after deliver_to().
  virtual std::string receive() = 0;
  // From now on every message goes to `receiver`, those received but not
  // yet taken first, then the end; returns at once. Once per connection.
  virtual void deliver_to(WebSocketReceiver receiver) = 0;
  // Any thread: reading goes on after a receiver asked to hold it.
  virtual void resume_reading() = 0;
  // Waits, at most `limit`, until every message sent so far is written: for
  // a caller about to block without serving its event loop. A connection
  // with an I/O thread of its own writes meanwhile, and returns at once.
  virtual void flush(std::chrono::milliseconds limit) { (void)limit; }
  // Sends a close frame (1000) and makes a blocked receive() return ""
  // (a receiver is told the end at once).
  virtual void shutdown() = 0;
  // Closes the connection; idempotent.
  virtual void close() = 0;
};

struct WebSocketError : std::runtime_error {
  WebSocketError(const std::string& what, int32_t code) : std::runtime_error(what), code(code) {}
  int32_t code;
};

// Stage of a failed connect, mapped by the caller to its error texts.
enum class WsConnectStage { Resolve, Connect, Tls, Handshake, Upgrade };
struct WebSocketConnectError : std::runtime_error {
  WebSocketConnectError(WsConnectStage stage, const std::string& what)
      : std::runtime_error(what), stage(stage) {}
  WsConnectStage stage;
};

// Where a connection does its I/O. WindowLoop applies only to ws:// opened on
// the window thread (anything else gets a thread of its own): that thread
// then sends, receives and closes it, and serves it whenever it waits.
enum class WebSocketHome { OwnThread, WindowLoop };

using WebSocketFactory = std::function<std::unique_ptr<WebSocketClient>(
    const std::string& host, uint16_t port, const std::string& path, bool secure, WebSocketHome home)>;

// Opens a connection (no Origin header, no extra headers). Throws
// WebSocketConnectError. Uses the test factory when one is installed.
// wss:// needs TLS 1.2 or newer and a peer certificate valid for the host,
// checked against the system's CAs, or against the PEM bundle named by the
// environment variable LW_WS_CAFILE when it is set.
std::unique_ptr<WebSocketClient> OpenWebSocket(const std::string& host, uint16_t port,
                                               const std::string& path, bool secure,
                                               WebSocketHome home = WebSocketHome::OwnThread);
void SetWebSocketFactoryForTesting(WebSocketFactory factory);  // empty = the real one
// The real transport whatever factory is installed: for a factory that
// watches real connections rather than replacing them.
std::unique_ptr<WebSocketClient> OpenTransportWebSocket(const std::string& host, uint16_t port,
                                                        const std::string& path, bool secure, WebSocketHome home);

}  // namespace lw
