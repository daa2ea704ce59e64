#include "cdp/dispatch.h"

#include <exception>
#include <string>

#include "base/log.h"
#include "base/utf_text.h"
#include "cdp/browser_loss.h"
#include "cdp/cdp_client.h"
#include "cdp/cdp_message.h"
#include "cdp/console_event.h"
#include "cdp/execution_contexts.h"
#include "cdp/page_session.h"
#include "cdp/waits.h"
#include "cdp/ws_connection.h"
#include "platform/console.h"

namespace {

void ConsoleLine(const std::string& line) { lw::Console::instance().append_line(line); }

const CdpHandlers& Handlers() { return TheCdpClient().handlers(); }

const Json* ObjectMember(const Json& obj, const char* name) {
  if (!obj.is_object()) return nullptr;
  const auto it = obj.find(name);
  return it != obj.end() && it->is_object() ? &*it : nullptr;
}

void PageLoaded() {
  if (Handlers().page_loaded) Handlers().page_loaded();
}

void RouteLifecycleEvent(const CdpMessage& msg) {
  const Json* params = ObjectMember(*msg.json, "params");
  if (params && params->contains("name") && MemberText(*params, "name") == "load") PageLoaded();
}

void OnExecutionContextCreated(const Json& params) {
  const Json* context = ObjectMember(params, "context");
  if (!context) return;
  int id = 0;
  if (const auto it = context->find("id"); it != context->end() && it->is_number()) id = JsonInt(*it, 0);
  const std::string origin = MemberText(*context, "origin");
  TheCdpClient().contexts().remember_origin(id, origin);
  NoteContextCreated(id);
  bool isDefault = false;
  if (const Json* aux = ObjectMember(*context, "auxData"); aux && aux->contains("isDefault")) {
    const std::string flag = AsciiLower(MemberText(*aux, "isDefault"));
    isDefault = flag == "true" || flag == "1";
  }
  WriteLog("Runtime.executionContextCreated: id=" + std::to_string(id) +
           " isDefault=" + (isDefault ? "true" : "false"));
  if (isDefault && id != 0) {
    TheCdpClient().contexts().main_id = id;
    if (Handlers().default_context) Handlers().default_context(id, origin);
  }
}

// Context ids start again in a new renderer, so the context of the last
// binding call must not outlive its document: ExecJS would aim at a context
// that is gone (the page globals of the next load would be lost) or, later,
// at an unrelated one that happens to get the same id.
void ForgetExecContext(const std::string& why) {
  if (TheCdpClient().contexts().exec_id == 0) return;
  WriteLog("ExecJS context " + std::to_string(TheCdpClient().contexts().exec_id) + " gone (" + why + ")");
  TheCdpClient().contexts().exec_id = 0;
}

void ReportUnreadable(const CdpMessage& msg) {
  if (NestedDeeperThan(msg.text, kMaxJsonDepth))
    WriteLog("CDP message nested deeper than " + std::to_string(kMaxJsonDepth) +
             " levels, dropped: " + LogExcerpt(msg.text));
  else
    WriteLog("CDP JSON parse failed: " + LogExcerpt(msg.text));
}

// A reply's text may move into its waiter's entry.
void ProcessParsed(CdpMessage& msg) {
  if (!msg.json) {
    ReportUnreadable(msg);
    return;
  }
  const Json& root = *msg.json;
  if (!root.is_object()) return;
  if (Handlers().intercept && Handlers().intercept(root)) return;
  if (msg.has_id) {
    WriteLog("ProcessCDPMessage: response id=" + JsonText(root.at("id")));
    HandleCDPResponse(msg);
    return;
  }
  WriteLog("ProcessCDPMessage: method=" + msg.method);
  const Json* params = ObjectMember(root, "params");
  if (msg.method == "Target.receivedMessageFromTarget") {
    const std::string* inner = params ? StringMember(*params, "message") : nullptr;
    if (!inner) return;
    WriteLog("ProcessCDPMessage: inner message = " + LogExcerpt(*inner));
    DispatchCdpMessage(*inner);
  } else if (msg.method == "Runtime.executionContextCreated") {
    if (params) OnExecutionContextCreated(*params);
  } else if (msg.method == "Runtime.bindingCalled") {
    if (params && Handlers().relayed_binding) Handlers().relayed_binding(*params);
  } else if (msg.method == "Runtime.executionContextsCleared") {
    NoteContextsCleared();
    ForgetExecContext(msg.method);
  } else if (msg.method == "Runtime.executionContextDestroyed") {
    if (params && params->contains("executionContextId")) {
      const int id = JsonInt((*params)["executionContextId"], 0);
      NoteContextDestroyed(id);
      if (id == TheCdpClient().contexts().exec_id) ForgetExecContext(msg.method);
    }
  } else if (const std::string why =
                 PageLossReason(root, TheCdpClient().session().target_id, TheCdpClient().session().session_id);
             !why.empty()) {
    NoticeBrowserLoss(SessionGeneration(), why);
  }
}

}  // namespace

void DeliverReaderStopped() {
  WriteLog("WndProc:WM_CDPMSG");
  ConsoleLine("[CDP] disconnected");
}

void DeliverCdpMessage(std::string text) {
  WriteLog("WndProc:WM_CDPMSG");
  if (Handlers().intercept_text && Handlers().intercept_text(text)) return;
  CdpMessage msg = ReadCdpMessage(std::move(text));
  switch (msg.route) {
    case CdpRoute::kBinding:
      if (Handlers().binding) Handlers().binding(msg);
      break;
    case CdpRoute::kLoadEvent:
      WriteLog("LoadEnd ロード完了イベント");
      PageLoaded();
      break;
    case CdpRoute::kLifecycle: RouteLifecycleEvent(msg); break;
    case CdpRoute::kConsole:
      lw::Console::instance().append_page_line("[console/log] ", msg.text);
      // Only quiet output needs the printed text; a flood must not pay for it.
      if (lw::Console::instance().quiet())
        if (const auto line = PageConsoleLine(*msg.json)) lw::Console::instance().page_output(*line);
      break;
    case CdpRoute::kGeneral:
    case CdpRoute::kUnreadable: ProcessParsed(msg); break;
  }
}

void DispatchCdpMessage(const std::string& text) {
  CdpMessage msg = ReadCdpMessage(text);
  ProcessParsed(msg);
}

void ExecJS(const std::string& script) {
  try {
    CdpClient& client = TheCdpClient();
    const std::string& session = client.session().session_id;
    const ExecutionContexts& contexts = client.contexts();
    if (session.empty()) return;
    WriteLog("ExecJS_g_ExecContextId: " + std::to_string(contexts.exec_id));
    WriteLog("ExecJS_g_mainContextId: " + std::to_string(contexts.main_id));
    WriteLog("ExecJS_contextId: " + std::to_string(contexts.exec_id != 0 ? contexts.exec_id : contexts.main_id));
    WriteLog("ExecJS_StrGSession1: " + session);
    std::string params = "\"expression\":" + JsonQuote(script) + ",\"awaitPromise\":false";
    if (contexts.exec_id != 0) params += ",\"contextId\":" + std::to_string(contexts.exec_id);
    const std::string request = "{  \"id\":" + std::to_string(NextRequestId()) +
                                ",  \"sessionId\":" + JsonQuote(session) +
                                ",  \"method\":\"Runtime.evaluate\",  \"params\":{" + params + "}}";
    WriteLog("ExecJS_contextId: " + std::to_string(contexts.exec_id));
    WriteLog("ExecJS: " + LogExcerpt(request));
    client.send(request);
  } catch (const std::exception& e) {
    WriteLog(std::string("ExecJS error: ") + e.what());
  }
}
