#pragma once
// The floor the host is measured against: a minimal CDP client on the
// platform WebSocket, one flat session on a given tab or a new one of its
// own, sending a request and reading until its answer. Every message is
// parsed once, as any client must to route it; nothing else happens.
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/json_text.h"
#include "cdp/cdp_connection.h"
#include "platform/websocket.h"

namespace lwbench {

class RawCdpClient {
 public:
  // Called with every event read while waiting for an answer.
  using EventSink = std::function<void(const Json& event)>;

  // Attaches to `targetId`, or to a new tab of its own when that is "",
  // in a new window so that no other tab is put in the background.
  bool Open(const std::string& browserWsUrl, std::string target = "") {
    const WsUrlParts url = ParseWsUrl(browserWsUrl);
    if (!url.ok) return false;
    // On the benchmark's window thread the client reads on the thread that
    // waits for the answer, as a one-threaded client (Node's) does.
    ws_ = lw::OpenWebSocket(url.host, url.port, url.path, url.secure, lw::WebSocketHome::WindowLoop);
    if (target.empty()) {
      const auto created = Call("Target.createTarget", R"({"url":"about:blank","newWindow":true})", false);
      target = created ? ResultText(*created, "targetId") : "";
    }
    const auto attached =
        Call("Target.attachToTarget", "{\"targetId\":" + JsonQuote(target) + ",\"flatten\":true}", false);
    session_ = attached ? ResultText(*attached, "sessionId") : "";
    return !session_.empty() && Call("Page.enable", "{}") && Call("Runtime.enable", "{}");
  }

  ~RawCdpClient() {
    if (ws_) ws_->close();
  }

  // The answer to `method`, or nullopt when the connection ended.
  std::optional<Json> Call(const std::string& method, const std::string& params, bool inSession = true) {
    const int id = ++id_;
    ws_->send_text("{\"id\":" + std::to_string(id) + (inSession ? ",\"sessionId\":\"" + session_ + "\"" : "") +
                    ",\"method\":\"" + method + "\",\"params\":" + params + "}");
    for (;;) {
      const std::string text = ws_->receive();
      if (text.empty()) return std::nullopt;
      std::optional<Json> msg = ParseJson(text);
      if (!msg || !msg->is_object()) continue;
      if (const auto it = msg->find("id"); it != msg->end()) {
        if (JsonInt(*it, -1) == id) return msg;
        continue;
      }
      if (events_) events_(*msg);
    }
  }

  // `userGesture` as the host's script lines must ask: the renderer then
  // tells the browser process of a user activation, which costs each call.
  bool Evaluate(const std::string& expression, bool userGesture = false) {
    const auto reply = Call("Runtime.evaluate", "{\"expression\":" + JsonQuote(expression) +
                                                    ",\"awaitPromise\":true,\"returnByValue\":true" +
                                                    (userGesture ? ",\"userGesture\":true}" : "}"));
    return reply && reply->contains("result") && !(*reply)["result"].contains("exceptionDetails");
  }

  // The value of `expression` as text ("" when it has none).
  std::string Value(const std::string& expression) {
    const auto reply = Call("Runtime.evaluate", "{\"expression\":" + JsonQuote(expression) +
                                                    ",\"awaitPromise\":true,\"returnByValue\":true}");
    if (!reply || !reply->contains("result")) return "";
    return MemberText((*reply)["result"]["result"], "value");
  }

  // Navigates and reads until the page's load event.
  bool Navigate(const std::string& url) {
    bool loaded = false;
    events_ = [&](const Json& e) { loaded = loaded || MemberText(e, "method") == "Page.loadEventFired"; };
    bool open = Call("Page.navigate", "{\"url\":" + JsonQuote(url) + "}").has_value();
    while (open && !loaded) {
      const std::string text = ws_->receive();
      open = !text.empty();
      if (const auto msg = ParseJson(text); msg && msg->is_object()) events_(*msg);
    }
    events_ = nullptr;
    return loaded;
  }

  // A capture's Base64 data decoded into `path`.
  bool Capture(const std::string& method, const std::string& params, const std::string& path) {
    const auto reply = Call(method, params);
    if (!reply || !reply->contains("result")) return false;
    const std::string data = MemberText((*reply)["result"], "data");
    std::string bytes(data.size() / 4 * 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                  reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
    if (n < 0) return false;
    bytes.resize(static_cast<size_t>(n) - (data.ends_with("==") ? 2 : data.ends_with("=") ? 1 : 0));
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    const bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    return ::close(fd) == 0 && ok;
  }

  void OnEvents(EventSink sink) { events_ = std::move(sink); }
  // Sends without waiting for the answer (from inside an event sink).
  void Send(const std::string& method, const std::string& params) {
    ws_->send_text("{\"id\":" + std::to_string(++id_) + ",\"sessionId\":\"" + session_ + "\",\"method\":\"" +
                    method + "\",\"params\":" + params + "}");
  }

 private:
  static std::string ResultText(const Json& reply, const char* name) {
    const auto it = reply.find("result");
    return it != reply.end() && it->is_object() ? MemberText(*it, name) : "";
  }

  std::unique_ptr<lw::WebSocketClient> ws_;
  std::string session_;
  EventSink events_;
  int id_ = 0;
};

}  // namespace lwbench
