#include "bridge/raw_cdp.h"

#include "cdp/cdp_client.h"
#include "base/log.h"
#include "cdp/cdp_connection.h"
#include "cdp/message_text.h"
#include "cdp/waits.h"

std::string ForwardCdpCall(CdpClient& client, const std::string& method, const std::string& paramsText,
                           const std::string& sessionId) {
  const int id = client.ids().next(IdFamily::Main);
  const std::string head = "{\"id\":" + std::to_string(id);
  const std::string tail = "\"method\":" + JsonQuote(method) + ",\"params\":" + paramsText + "}";
  if (sessionId.empty()) {
    const std::string request = head + "," + tail;
    WriteLog("CDP forward req = " + LogExcerpt(request));
    std::string response = ReplyText(client.call(request, id, kCdpForwardTimeoutMs));
    WriteLog("CDP forward res = " + LogExcerpt(response));
    return response;
  }
  const std::string request = head + ",\"sessionId\":" + JsonQuote(sessionId) + "," + tail;
  WriteLog("CDP session forward req = " + LogExcerpt(request));
  std::string response = ReplyText(client.call(request, id, kCdpForwardTimeoutMs));
  WriteLog("CDP session forward res = " + LogExcerpt(response));
  return response;
}
