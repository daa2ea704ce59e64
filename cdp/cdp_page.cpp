#include "cdp/cdp_page.h"

#include <exception>

#include "base/log.h"
#include "cdp/cdp_client.h"
#include "cdp/message_text.h"
#include "cdp/waits.h"

bool CdpPage::attached() const { return !client_().session().session_id.empty(); }

int CdpPage::navigate(const std::string& url) {
  CdpClient& client = client_();
  const int id = client.ids().next(IdFamily::Main);
  client.pending().open(id);
  client.send("{\"id\":" + std::to_string(id) + ",\"sessionId\":\"" + client.session().session_id +
              "\",\"method\":\"Page.navigate\",\"params\":{\"url\":" + JsonQuote(url) + "}}");
  return id;
}

std::optional<CdpMessage> CdpPage::take_reply(int id) { return client_().pending().take(id); }

std::string CdpPage::evaluation_request(const std::string& script, int& id) {
  CdpClient& client = client_();
  const std::string& sessionId = client.session().session_id;
  id = client.ids().next(IdFamily::Direct);
  std::string request;
  request.reserve(script.size() + sessionId.size() + 192);
  request += "{\"id\":";
  request += std::to_string(id);
  request += ", \"sessionId\":\"";
  request += sessionId;
  request += "\", \"method\":\"Runtime.evaluate\", \"params\":{   \"expression\":\"";
  request += JsonEscape(script);
  request += "\",   \"awaitPromise\":true,   \"returnByValue\":true,   \"userGesture\":true }}";
  return request;
}

std::string CdpPage::evaluate(const std::string& script, int timeout_ms) {
  int id = 0;
  const std::string request = evaluation_request(script, id);
  CdpClient& client = client_();
  const std::optional<CdpMessage> response = client.call(request, id, timeout_ms);
  if (!response) {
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
    int id = 0;
    const std::string request = evaluation_request(script, id);
    // Nobody reads the answer: it is let go unparsed when it comes.
    client_().send_unread(request, id);
  } catch (const std::exception& e) {
    WriteLog(std::string("EvalJS error: ") + e.what());
  }
}

void CdpPage::exec(const std::string& script) {
  try {
    CdpClient& client = client_();
    const std::string& session = client.session().session_id;
    const ExecutionContexts& contexts = client.contexts();
    if (session.empty()) return;
    WriteLog("ExecJS_g_ExecContextId: " + std::to_string(contexts.exec_id));
    WriteLog("ExecJS_g_mainContextId: " + std::to_string(contexts.main_id));
    WriteLog("ExecJS_contextId: " + std::to_string(contexts.exec_id != 0 ? contexts.exec_id : contexts.main_id));
    WriteLog("ExecJS_StrGSession1: " + session);
    std::string params = "\"expression\":" + JsonQuote(script) + ",\"awaitPromise\":false";
    if (contexts.exec_id != 0) params += ",\"contextId\":" + std::to_string(contexts.exec_id);
    const std::string request = "{  \"id\":" + std::to_string(client.ids().next(IdFamily::Main)) +
                                ",  \"sessionId\":" + JsonQuote(session) +
                                ",  \"method\":\"Runtime.evaluate\",  \"params\":{" + params + "}}";
    WriteLog("ExecJS_contextId: " + std::to_string(contexts.exec_id));
    WriteLog("ExecJS: " + LogExcerpt(request));
    client.send(request);
  } catch (const std::exception& e) {
    WriteLog(std::string("ExecJS error: ") + e.what());
  }
}

void CdpPage::stop_loading() { client_().command("Page.stopLoading", "{}"); }

void CdpPage::answer_dialog(bool accept, const std::string& prompt_text) {
  try {
    if (!attached()) return;
    client_().command("Page.handleJavaScriptDialog", std::string("{\"accept\":") + (accept ? "true" : "false") +
                                                         ",\"promptText\":" + JsonQuote(prompt_text) + "}");
  } catch (const std::exception& e) {
    WriteLog(std::string("handleJavaScriptDialog: ") + e.what());
  }
}
