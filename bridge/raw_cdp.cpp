/*
 * Forwards one CDP method with ready-made JSON params and returns the reply text unchanged, with
 * only excerpts of both going to the log.
 */
#include "bridge/raw_cdp.h"

#include "cdp/cdp_client.h"
#include "base/log.h"
#include "cdp/cdp_connection.h"
#include "cdp/message_text.h"
#include "cdp/waits.h"

std::string ForwardCdpCall(CdpClient& client, const std::string& method, const std::string& paramsText,
                           const std::string& sessionId) {
  CdpRequest request = client.request_in(sessionId, method, {.params_size = paramsText.size()});
  request.params(paramsText);
  // An empty session id sends the call to the browser itself.
  const char* what = sessionId.empty() ? "CDP forward" : "CDP session forward";
  WriteLog(std::string(what) + " req = " + LogExcerpt(request.text()));
  std::string response = ReplyText(client.call(std::move(request), kCdpForwardTimeoutMs));
  WriteLog(std::string(what) + " res = " + LogExcerpt(response));
  return response;
}
