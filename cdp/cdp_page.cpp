/*
 * Carries out page operations as DevTools requests through the client, which is asked for its
 * session on each call, so nothing here goes stale when the session changes. evaluate waits for
 * the script's result, while evaluate_unwaited and exec send and return. These two and
 * answer_dialog log exceptions instead of passing them on.
 */
#include "cdp/cdp_page.h"

#include <exception>

#include "base/log.h"
#include "cdp/cdp_client.h"
#include "cdp/message_text.h"
#include "cdp/script_result.h"
#include "cdp/waits.h"

bool CdpPage::attached() const { return !client_.session().session_id.empty(); }

int CdpPage::navigate(const std::string& url) {
  // The 16 spare bytes cover the 10 characters around the URL and a few escapes; the size is only
  // a reservation.
  return client_.send_keeping_reply(
      client_.request("Page.navigate", {.params_size = url.size() + 16}).params("{\"url\":" + JsonQuote(url) + "}"));
}

std::optional<CdpMessage> CdpPage::take_reply(int id) { return client_.take_reply(id); }

CdpRequest CdpPage::evaluation_request(const std::string& script) {
  CdpRequest request = client_.request(
      "Runtime.evaluate",
      {.family = IdFamily::Direct, .spacing = RequestSpacing::kSpaced, .params_size = script.size() + 128});
  std::string& params = request.params_text();
  // The quotes around the script are written here, as JsonEscape supplies only the escaped text.
  params += "{   \"expression\":\"";
  params += JsonEscape(script);
  params += "\",   \"awaitPromise\":true,   \"returnByValue\":true,   \"userGesture\":true }";
  return request;
}

std::string CdpPage::evaluate(const std::string& script, int timeout_ms) {
  CdpClient& client = client_;
  const std::optional<CdpMessage> response = client.call(evaluation_request(script), timeout_ms);
  if (!response) {
    // Tells a dead connection from a slow script. The limit is shown in whole seconds, so 1500 ms
    // reads as 1 s. A BrowserLostError from call is not caught here and reaches the caller.
    const std::string reason = client.reader().stopped()
                                   ? "the connection to the browser ended before the script answered"
                                   : "no answer from the page within " + std::to_string(timeout_ms / 1000) + " s";
    throw ScriptError("EvalJS: " + reason, reason);
  }
  return EvaluationResult(*response);
}

void CdpPage::evaluate_unwaited(const std::string& script) {
  try {
    if (!attached()) return;
    // Nobody reads the answer: it is let go unparsed when it comes.
    client_.send_unread(evaluation_request(script));
  } catch (const std::exception& e) {
    WriteLog(std::string("EvalJS error: ") + e.what());
  }
}

void CdpPage::exec(const std::string& script) {
  try {
    CdpClient& client = client_;
    const std::string& session = client.session().session_id;
    if (session.empty()) return;
    // Read on each call, since the context goes back to 0 when its document goes.
    const int execId = client.host_script_context_id();
    const int mainId = client.default_context_id();
    WriteLog("ExecJS_g_ExecContextId: " + std::to_string(execId));
    WriteLog("ExecJS_g_mainContextId: " + std::to_string(mainId));
    WriteLog("ExecJS_contextId: " + std::to_string(execId != 0 ? execId : mainId));
    WriteLog("ExecJS_StrGSession1: " + session);
    CdpRequest request =
        client.request("Runtime.evaluate", {.spacing = RequestSpacing::kWide, .params_size = script.size() + 64});
    std::string& params = request.params_text();
    params += "{\"expression\":";
    AppendJsonQuoted(params, script);
    params += ",\"awaitPromise\":false";
    // Without a contextId the browser evaluates in the page's default context, so mainId serves
    // only the log. With execId 7 the params end in ,"contextId":7}.
    if (execId != 0) params += ",\"contextId\":" + std::to_string(execId);
    params += '}';
    WriteLog("ExecJS_contextId: " + std::to_string(execId));
    // Logged before the send, which moves the request away.
    WriteLog("ExecJS: " + LogExcerpt(request.text()));
    client.send(std::move(request));
  } catch (const std::exception& e) {
    WriteLog(std::string("ExecJS error: ") + e.what());
  }
}

void CdpPage::stop_loading() { client_.command("Page.stopLoading", "{}"); }

// Does nothing without a page session. The prompt text is sent on a refusal too, quoted as JSON so
// that quotes or line breaks in it cannot break the params.
void CdpPage::answer_dialog(bool accept, const std::string& prompt_text) {
  try {
    if (!attached()) return;
    client_.command("Page.handleJavaScriptDialog", std::string("{\"accept\":") + (accept ? "true" : "false") +
                                                         ",\"promptText\":" + JsonQuote(prompt_text) + "}");
  } catch (const std::exception& e) {
    WriteLog(std::string("handleJavaScriptDialog: ") + e.what());
  }
}
