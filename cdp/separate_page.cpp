#include "cdp/separate_page.h"

#include <optional>
#include <stdexcept>

#include "base/log.h"
#include "cdp/cdp_client.h"
#include "cdp/message_text.h"
#include "cdp/session_startup.h"

namespace {

// As long as the first page's set-up may take.
constexpr int kReplyMs = 15000;

// The reply's result; throws when the browser refused the request or did
// not answer it.
Json Call(CdpClient& client, CdpRequest&& request) {
  const std::string method(request.method());
  const std::optional<CdpMessage> reply = client.call(std::move(request), kReplyMs);
  if (!reply || !reply->json || !reply->json->is_object())
    throw std::runtime_error("no reply to " + method + " within " + std::to_string(kReplyMs) + " ms");
  const Json& root = *reply->json;
  if (const auto error = root.find("error"); error != root.end())
    throw std::runtime_error(method + " failed: " + LogExcerpt(JsonText(*error)));
  const auto result = root.find("result");
  return result != root.end() && result->is_object() ? *result : Json::object();
}

CdpRequest BrowserRequest(CdpClient& client, const std::string& method, const std::string& params) {
  return client.request_in("", method, {.family = IdFamily::Command}).params(params);
}

std::string CallForText(CdpClient& client, const std::string& method, const std::string& params,
                        const char* member) {
  const std::string value = MemberText(Call(client, BrowserRequest(client, method, params)), member);
  if (value.empty()) throw std::runtime_error(method + ": no " + member + " in the reply");
  return value;
}

}  // namespace

SeparatePage OpenSeparatePage(CdpClient& client, bool ownContext) {
  SeparatePage made;
  made.previous = client.session();
  try {
    // Disposed with the connection too: a host that dies leaves none behind
    // in a browser it does not own.
    if (ownContext)
      made.browser_context_id =
          CallForText(client, "Target.createBrowserContext", "{\"disposeOnDetach\":true}", "browserContextId");
    std::string params = "{\"url\":\"about:blank\"";
    if (ownContext) params += ",\"browserContextId\":" + JsonQuote(made.browser_context_id);
    made.page.target_id = CallForText(client, "Target.createTarget", params + "}", "targetId");
    made.page.session_id =
        CallForText(client, "Target.attachToTarget",
                    "{\"targetId\":" + JsonQuote(made.page.target_id) + ",\"flatten\":true}", "sessionId");
    // Before its domains are enabled, so every event it sends is the current page's.
    client.switch_session(made.page);
    for (CdpRequest& request : PageSetupRequests(client)) Call(client, std::move(request));
  } catch (...) {
    CloseSeparatePage(client, made);
    throw;
  }
  WriteLog("Separate page opened: target " + made.page.target_id +
           (ownContext ? " in browser context " + made.browser_context_id : std::string(" in the default context")));
  return made;
}

void CloseSeparatePage(CdpClient& client, const SeparatePage& page) {
  if (!page.page.session_id.empty() && client.session().session_id == page.page.session_id)
    client.switch_session(page.previous);
  try {
    if (!client.connection().connected()) return;
    // Disposing the context closes its tabs with it.
    if (!page.browser_context_id.empty())
      client.send_unread(BrowserRequest(client, "Target.disposeBrowserContext",
                                        "{\"browserContextId\":" + JsonQuote(page.browser_context_id) + "}"));
    else if (!page.page.target_id.empty())
      client.send_unread(
          BrowserRequest(client, "Target.closeTarget", "{\"targetId\":" + JsonQuote(page.page.target_id) + "}"));
  } catch (const std::exception& e) {
    // The browser is going (a loss or the close is under way): the page goes with it.
    WriteLog(std::string("Separate page not closed: ") + e.what());
  }
}
