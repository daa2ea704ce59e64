#include "bridge/bridge_answer.h"

#include "cdp/cdp_client.h"
#include "base/log.h"
#include "cdp/cdp_connection.h"
#include "cdp/execution_contexts.h"
#include "cdp/message_text.h"

std::string BridgeAnswerExpression(const std::string& id, bool ok, const std::string& payloadText) {
  return "window.__external_resolve(" + JsonQuote(id) + "," + (ok ? "true" : "false") + "," +
         (payloadText.empty() ? std::string("null") : payloadText) + ");";
}

void SendBridgeAnswer(CdpClient& client, const std::string& sessionId, const std::string& id, bool ok,
                      const std::string& payloadText, int contextId) {
  if (sessionId.empty()) {
    WriteLog("OnBindingCalled: empty sessionId, skip resolve");
    return;
  }
  if (client.contexts().gone(contextId)) {
    WriteLog("OnBindingCalled: context " + std::to_string(contextId) + " gone, answer dropped (id=" +
             LogExcerpt(id) + ")");
    return;
  }
  // Without a context Chromium would evaluate in the main frame: a call from
  // an iframe would never settle and its value would land in the parent.
  std::string params = "{\"expression\":" + JsonQuote(BridgeAnswerExpression(id, ok, payloadText));
  if (contextId != 0) params += ",\"contextId\":" + std::to_string(contextId);
  client.send("{\"id\":" + std::to_string(client.ids().next(IdFamily::Main)) + ",\"sessionId\":" + JsonQuote(sessionId) +
                        ",\"method\":\"Runtime.evaluate\",\"params\":" + params + "}}");
}
