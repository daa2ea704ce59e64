// Messages from the browser: each is read once and routed by its top-level
// members only, and whatever it sets off, every request the host sends back
// is well-formed. The transport is a stand-in that keeps nothing and answers
// every request with an empty result; messages
// that would reach the bridge's dispatcher (which can start programs) are
// left out, as the bridge has targets of its own.
#include <memory>
#include <string>

#include "cdp/cdp_client.h"
#include "cdp/cdp_connection.h"
#include "cdp/page_session.h"
#include "cdp/cdp_message.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_host.h"
#include "platform/event_loop.h"

namespace {

class CheckingSocket : public lw::WebSocketClient {
 public:
  void send_text(const std::string& text) override {
    const std::optional<Json> request = ParseJson(text);
    FUZZ_CHECK(request && request->is_object());
    FUZZ_CHECK(request->contains("id") && (*request)["id"].is_number_integer());
    FUZZ_CHECK(request->contains("method") && (*request)["method"].is_string());
    // An empty result answers every request, as the reader would hand it
    // over, so no wait of the host runs into its time-out.
    const std::string reply = "{\"id\":" + std::to_string((*request)["id"].get<long long>()) + ",\"result\":{}}";
    lw::EventLoop::instance().post([reply] { fuzz::TheHost().cdp().deliver(reply); });
  }
  std::string receive() override { return ""; }
  void deliver_to(lw::WebSocketReceiver) override {}
  void resume_reading() override {}
  void shutdown() override {}
  void close() override {}
};

// The transport of the host's one connection, installed once.
void UseCheckingSocket() {
  static const bool installed = [] {
    CdpClient& client = fuzz::TheHost().cdp();
    client.session().session_id = "S1";
    client.session().target_id = "T1";
    client.connection() = CdpConnection(std::make_shared<CheckingSocket>());
    return true;
  }();
  (void)installed;
}

bool ReachesBridge(const std::string& text, int depth = 0) {
  const CdpMessage m = ReadCdpMessage(text);
  if (!m.json || !m.json->is_object() || m.has_id || depth > 8) return false;
  if (m.method == "Runtime.bindingCalled") return true;
  if (m.method != "Target.receivedMessageFromTarget") return false;
  const auto params = m.json->find("params");
  if (params == m.json->end() || !params->is_object()) return false;
  const auto inner = params->find("message");
  return inner != params->end() && inner->is_string() && ReachesBridge(inner->get<std::string>(), depth + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  UseCheckingSocket();
  std::string text(fuzz::Bytes(data, size));

  const CdpMessage m = ReadCdpMessage(text);
  FUZZ_CHECK(m.text == text);
  FUZZ_CHECK((m.route == CdpRoute::kUnreadable) == !m.json);
  if (m.json && m.json->is_object()) {
    const Json& root = *m.json;
    FUZZ_CHECK(m.has_id == root.contains("id"));
    if (m.has_id) FUZZ_CHECK(m.route == CdpRoute::kGeneral && m.id == JsonInt(root["id"], -1));
    const bool named = root.contains("method") && root["method"].is_string();
    FUZZ_CHECK(m.method == (named ? root["method"].get<std::string>() : ""));
    if (!m.has_id && m.method == "Page.loadEventFired") FUZZ_CHECK(m.route == CdpRoute::kLoadEvent);
    if (m.route == CdpRoute::kBinding) FUZZ_CHECK(m.method == "Runtime.bindingCalled");
  } else if (m.json) {
    FUZZ_CHECK(m.route == CdpRoute::kGeneral && m.method.empty() && !m.has_id);
  }

  if (ReachesBridge(text)) return 0;
  fuzz::TheHost().cdp().deliver(std::move(text));
  lw::EventLoop::instance().process_pending();
  return 0;
}
