#include "bridge/bridge_answer.h"

#include "app/log.h"
#include "cdp/message_text.h"
#include "cdp/ws_connection.h"

std::string BridgeAnswerExpression(const std::string& id, bool ok, const std::string& payloadText) {
  return "window.__external_resolve(" + JsonQuote(id) + "," + (ok ? "true" : "false") + "," +
         (payloadText.empty() ? std::string("null") : payloadText) + ");";
}

void SendBridgeAnswer(const std::string& sessionId, const std::string& id, bool ok,
                      const std::string& payloadText) {
  const std::string expression = BridgeAnswerExpression(id, ok, payloadText);
  if (sessionId.empty()) {
    WriteLog("OnBindingCalled: empty sessionId, skip resolve");
    return;
  }
  // No contextId: Chromium evaluates in the default context of the session's
  // main frame, the document that made the call.
  WS_Send(g_WsConn, "{\"id\":" + std::to_string(NextRequestId()) + ",\"sessionId\":" + JsonQuote(sessionId) +
                        ",\"method\":\"Runtime.evaluate\",\"params\":{\"expression\":" + JsonQuote(expression) +
                        "}}");
}
