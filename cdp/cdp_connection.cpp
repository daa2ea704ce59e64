/*
 * Opens the browser's WebSocket from a URL and passes sends, receives and closing on to it.
 * connect splits the URL with ParseWsUrl, opens the socket and returns it with the URL in a new
 * value. The other methods test socket_ first, since a default-made or closed value has none.
 * Connect, send and receive failures that the socket reports become std::runtime_error with fixed
 * texts, so callers need not know the socket's own exceptions.
 */
#include "cdp/cdp_connection.h"

#include <cctype>
#include <chrono>
#include <cstdio>
#include <stdexcept>

namespace {

std::string ToLower(std::string text) {
  // tolower is undefined for negative values other than EOF, which a byte above 0x7F can be as a
  // plain char.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// The port text as a whole decimal number; -1 when it is anything else,
// so a bad port leaves the scheme's default in place.
int PortNumber(const std::string& text) {
  // Nine digits at most keep the value within an int, so the loop cannot overflow.
  if (text.empty() || text.size() > 9) return -1;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

std::string HexCode(int32_t code) {
  char digits[9];
  std::snprintf(digits, sizeof digits, "%08X", static_cast<uint32_t>(code));
  return digits;
}

}  // namespace

WsUrlParts ParseWsUrl(const std::string& url) {
  WsUrlParts parts;
  // Lowered only to match the scheme; host and path are cut from the original, as a path can be
  // case-sensitive.
  const std::string lower = ToLower(url);
  std::string rest = url;
  if (StartsWith(lower, "ws://")) {
    rest = url.substr(5);
  } else if (StartsWith(lower, "wss://")) {
    rest = url.substr(6);
    parts.port = 443;
    parts.secure = true;
  }

  std::string host_port = rest;
  const size_t slash = rest.find('/');
  if (slash != std::string::npos) {
    host_port = rest.substr(0, slash);
    parts.path = rest.substr(slash);
  }

  // No bracket handling: an IPv6 literal is cut at its first colon.
  const size_t colon = host_port.find(':');
  if (colon != std::string::npos) {
    parts.host = host_port.substr(0, colon);
    const int port = PortNumber(host_port.substr(colon + 1));
    // Checked before narrowing: 70000 would otherwise wrap to 4464.
    if (port >= 1 && port <= 65535) parts.port = static_cast<uint16_t>(port);
  } else {
    parts.host = host_port;
  }
  parts.ok = !parts.host.empty();
  return parts;
}

CdpConnection CdpConnection::connect(const std::string& url) {
  const WsUrlParts parts = ParseWsUrl(url);
  if (!parts.ok) throw std::runtime_error("WS URL parse error");
  std::shared_ptr<lw::WebSocketClient> socket;
  try {
    // Opened on the window thread, it lives there: a reply is read by the
    // thread waiting for it.
    socket = lw::OpenWebSocket(parts.host, parts.port, parts.path, parts.secure, lw::WebSocketHome::WindowLoop);
  } catch (const lw::WebSocketConnectError& e) {
    if (e.stage == lw::WsConnectStage::Upgrade) throw std::runtime_error("WebSocket upgrade failed");
    throw std::runtime_error("WebSocket HTTP handshake failed");
  }
  return CdpConnection(std::move(socket), url);
}

void CdpConnection::send(const std::string& text) const {
  if (!socket_) throw std::runtime_error("WebSocket send failed");
  try {
    socket_->send_text(text);
  } catch (const std::exception&) {
    throw std::runtime_error("WebSocket send failed");
  }
}

std::string CdpConnection::receive() const {
  if (!socket_) return {};
  try {
    return socket_->receive();
  } catch (const lw::WebSocketError& e) {
    // Zero or above counts as an ended connection; a negative code is a failure, -1 reading as
    // hr=0xFFFFFFFF.
    if (e.code >= 0) return {};
    throw std::runtime_error("WebSocket receive failed: hr=0x" + HexCode(e.code));
  }
}

void CdpConnection::deliver(lw::WebSocketReceiver receiver) const {
  if (socket_)
    socket_->deliver_to(std::move(receiver));
  else if (receiver.ended)
    receiver.ended(0, "");
}

std::function<void()> CdpConnection::reading_resumer() const {
  return [weak = std::weak_ptr<lw::WebSocketClient>(socket_)] {
    // The locked pointer keeps the socket alive until the call returns.
    if (const auto socket = weak.lock()) socket->resume_reading();
  };
}

void CdpConnection::flush() const {
  // A browser that does not read for this long is not going to.
  constexpr std::chrono::milliseconds kFlushLimit(2000);
  if (socket_) socket_->flush(kFlushLimit);
}

void CdpConnection::shutdown() const {
  if (socket_) socket_->shutdown();
}

void CdpConnection::close() {
  // Dropping the pointer alone would leave the socket open while another copy holds it.
  if (socket_) socket_->close();
  socket_.reset();
  url_.clear();
}
