/*
 * Turns the outcome of a bridge call into a line of JavaScript and sends it to the page as a
 * Runtime.evaluate request. The text is encoded twice, first as script, then as a JSON string
 * inside the request parameters. Both reasons to drop an answer are checked before either text is
 * built.
 */
#include "bridge/bridge_answer.h"

#include "cdp/cdp_client.h"
#include "base/log.h"
#include "cdp/cdp_connection.h"
#include "cdp/message_text.h"

std::string BridgeAnswerExpression(const std::string& id, bool ok, const std::string& payloadText) {
  std::string out;
  out.reserve(id.size() + payloadText.size() + 48);
  out += "window.__external_resolve(";
  AppendJsonQuoted(out, id);
  out += ok ? ",true," : ",false,";
  // Pasted in as code, so the caller must pass JSON: id 7 with payload "ok", quotes included,
  // gives window.__external_resolve("7",true,"ok");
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
  if (client.context_gone(contextId)) {
    WriteLog("OnBindingCalled: context " + std::to_string(contextId) + " gone, answer dropped (id=" +
             LogExcerpt(id) + ")");
    return;
  }
  const std::string expression = BridgeAnswerExpression(id, ok, payloadText);
  CdpRequest request = client.request_in(sessionId, "Runtime.evaluate", {.params_size = expression.size() + 64});
  std::string& params = request.params_text();
  params += "{\"expression\":";
  // Escapes the quotes the expression already holds around its id and strings.
  AppendJsonQuoted(params, expression);
  // Without a context Chromium would evaluate in the main frame: a call from
  // an iframe would never settle and its value would land in the parent.
  if (contextId != 0) {
    params += ",\"contextId\":";
    params += std::to_string(contextId);
  }
  params += '}';
  client.send_unread(std::move(request));
}
