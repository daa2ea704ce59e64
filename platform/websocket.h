#pragma once
// Client WebSocket seam. One sender thread and one receiver thread may use a
// client at the same time; shutdown() from any thread releases a blocked
// receive. Implementation: websocket_beast.cpp; tests can install a factory.
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace lw {

class WebSocketClient {
 public:
  virtual ~WebSocketClient() = default;
  // Sends one text message. Throws std::runtime_error on failure.
  virtual void send_text(const std::string& text) = 0;
  // Blocks for one whole message. Returns "" when the peer closed, the
  // connection ended or shutdown() was called; throws WebSocketError with a
  // negative code on a receive failure.
  virtual std::string receive() = 0;
  // Sends a close frame (1000) and makes a blocked receive() return "".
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

using WebSocketFactory = std::function<std::unique_ptr<WebSocketClient>(
    const std::string& host, uint16_t port, const std::string& path, bool secure)>;

// Opens a connection (no Origin header, no extra headers). Throws
// WebSocketConnectError. Uses the test factory when one is installed.
// wss:// needs TLS 1.2 or newer and a peer certificate valid for the host,
// checked against the system's CAs, or against the PEM bundle named by the
// environment variable LW_WS_CAFILE when it is set.
std::unique_ptr<WebSocketClient> OpenWebSocket(const std::string& host, uint16_t port,
                                               const std::string& path, bool secure);
void SetWebSocketFactory(WebSocketFactory factory);  // empty = the real one

}  // namespace lw
