#include "bridge/bridge_answer.h"

#include "cdp/cdp_client.h"
#include "base/log.h"
#include "cdp/cdp_connection.h"
#include "cdp/execution_contexts.h"
#include "cdp/message_text.h"

std::string BridgeAnswerExpression(const std::string& id, bool ok, const std::string& payloadText) {
  std::string out;
  out.reserve(id.size() + payloadText.size() + 48);
  out += "window.__external_resolve(";
  AppendJsonQuoted(out, id);
  out += ok ? ",true," : ",false,";
  out += payloadText.empty() ? std::string_view("null") : std::string_view(payloadText);
  out += ");";
  return out;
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
  const std::string expression = BridgeAnswerExpression(id, ok, payloadText);
  const int requestId = client.ids().next(IdFamily::Main);
  std::string request;
  request.reserve(expression.size() + sessionId.size() + 128);
  request += "{\"id\":";
  request += std::to_string(requestId);
  request += ",\"sessionId\":";
  AppendJsonQuoted(request, sessionId);
  request += ",\"method\":\"Runtime.evaluate\",\"params\":{\"expression\":";
  AppendJsonQuoted(request, expression);
  // Without a context Chromium would evaluate in the main frame: a call from
  // an iframe would never settle and its value would land in the parent.
  if (contextId != 0) {
    request += ",\"contextId\":";
    request += std::to_string(contextId);
  }
  request += "}}";
  client.send_unread(request, requestId);
}
