#include "bridge/bridge_events.h"

#include <set>

#include "base/log.h"
#include "base/utf_text.h"
#include "bridge/bridge_script.h"
#include "bridge/dispatcher.h"
#include "bridge/trusted_origins.h"
#include "cdp/execution_contexts.h"
#include "cdp/message_text.h"
#include "cdp/page_session.h"
#include "cdp/ws_connection.h"
#include "platform/console.h"

namespace {

// Once per origin: a flow that keeps visiting an untrusted site must not
// fill the log with the same line.
void NoteBridgeWithheld(const std::string& origin) {
  static std::set<std::string> told;  // window thread only
  // The blank page the browser starts with has no origin worth naming.
  if (origin.empty() || origin == "://" || !told.insert(origin).second) return;
  WriteLog("bridge withheld from " + origin + ": origin not trusted");
}

}  // namespace

void OnBindingEvent(const CdpMessage& event, Bridge& bridge) {
  const Json& root = *event.json;
  const auto paramsIt = root.find("params");
  if (paramsIt == root.end() || !paramsIt->is_object()) return;
  const Json& params = *paramsIt;
  if (!params.contains("name") || MemberText(params, "name") != "nativeHost") return;
  const std::string payload = MemberText(params, "payload");
  int contextId = 0;
  if (const auto ctx = params.find("executionContextId"); ctx != params.end()) {
    contextId = JsonInt(*ctx, 0);
    // Scripts the host runs later (token refill, LoadEndJS) follow the last
    // caller; an untrusted frame must not be able to draw them into itself.
    if (contextId != 0 && IsContextTrusted(contextId)) {
      g_ExecContextId = contextId;
      WriteLog("WndProc:executionContextId:" + std::to_string(contextId));
    }
  }
  if (!payload.empty()) lw::Console::instance().memo_append("[binding] " + LogExcerpt(payload));
  bridge.on_binding(event.session_id, payload, contextId);
}

void OnRelayedBinding(const Json& params, const std::function<void(const std::string&)>& payload) {
  if (const auto ctx = params.find("executionContextId"); ctx != params.end() && ctx->is_number()) {
    const int id = JsonInt(*ctx, 0);
    if (!IsContextTrusted(id)) {
      WriteLog("[bindingCalled] refused, origin not trusted: context=" + std::to_string(id));
      return;
    }
    g_ExecContextId = id;
    WriteLog("[bindingCalled] executionContextId=" + std::to_string(id));
  } else if (!TrustsEveryDocument()) {
    WriteLog("[bindingCalled] refused, no calling context");
    return;
  }
  const std::string* name = StringMember(params, "name");
  if (!name || !AsciiEqualNoCase(*name, "nativeHost")) return;
  const std::string* text = StringMember(params, "payload");
  const std::string shown = text ? *text : "";
  WriteLog("Runtime.bindingCalled payload=" + LogExcerpt(shown));
  payload(shown);
}

void OnDefaultContext(int contextId, const std::string& origin) {
  if (IsContextTrusted(contextId))
    InstallBridgeForContext(StrGSession1, contextId);
  else
    NoteBridgeWithheld(origin);
}

void InstallBridgeForContext(const std::string& sessionId, int contextId) {
  WriteLog("InstallBridgeForContext");
  if (contextId == 0) return;
  if (g_BridgeContexts.count(contextId)) {
    WriteLog("InstallBridgeForContext:installed");
    return;
  }
  const std::string request = "{\"id\":" + std::to_string(NextCommandId()) + ",\"sessionId\":\"" + sessionId +
                              "\",\"method\":\"Runtime.evaluate\",\"params\":{\"expression\":" +
                              JsonQuote(TrustedBridgeScript()) + ",\"contextId\":" + std::to_string(contextId) + "}}";
  WriteLog("InstallBridgeForContext send: " + request);
  WS_Send(g_WsConn, request);
  g_BridgeContexts[contextId] = true;
}
