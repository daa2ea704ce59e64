#pragma once
// wss:// connections come from a module of their own (lanternworks-tls.so),
// loaded by the first one: only it links OpenSSL, which a host that speaks
// to its browser over plain ws:// never needs.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/websocket.h"

namespace lw {

// As OpenWebSocket for wss://. Throws WebSocketConnectError; when the module
// cannot be loaded, at the TLS stage, naming the file and why.
std::unique_ptr<WebSocketClient> OpenTlsWebSocket(const std::string& host, uint16_t port, const std::string& path);

}  // namespace lw
