// CdpClient::deliver and its routing of what the browser sends.
#include "cdp/cdp_client.h"

#include <algorithm>
#include <charconv>
#include <exception>
#include <string>
#include <string_view>

#include "base/log.h"
#include "base/utf_text.h"
#include "cdp/browser_loss.h"
#include "cdp/cdp_connection.h"
#include "cdp/cdp_message.h"
#include "cdp/console_event.h"
#include "cdp/execution_contexts.h"
#include "cdp/page_session.h"
#include "cdp/waits.h"
#include "platform/console.h"

namespace {

void ConsoleLine(const std::string& line) { lw::Console::instance().append_line(line); }

const Json* ObjectMember(const Json& obj, const char* name) {
  if (!obj.is_object()) return nullptr;
  const auto it = obj.find(name);
  return it != obj.end() && it->is_object() ? &*it : nullptr;
}

void PageLoaded(const CdpHandlers& handlers) {
  if (handlers.page_loaded) handlers.page_loaded();
}

void RouteLifecycleEvent(const CdpHandlers& handlers, const CdpMessage& msg) {
  const Json* params = ObjectMember(*msg.json, "params");
  if (params && params->contains("name") && MemberText(*params, "name") == "load") PageLoaded(handlers);
}

void OnExecutionContextCreated(CdpClient& client, const Json& params) {
  const Json* context = ObjectMember(params, "context");
  if (!context) return;
  int id = 0;
  if (const auto it = context->find("id"); it != context->end() && it->is_number()) id = JsonInt(*it, 0);
  const std::string origin = MemberText(*context, "origin");
  client.contexts().remember_origin(id, origin);
  client.contexts().created(id);
  bool isDefault = false;
  if (const Json* aux = ObjectMember(*context, "auxData"); aux && aux->contains("isDefault")) {
    const std::string flag = AsciiLower(MemberText(*aux, "isDefault"));
    isDefault = flag == "true" || flag == "1";
  }
  WriteLog("Runtime.executionContextCreated: id=" + std::to_string(id) +
           " isDefault=" + (isDefault ? "true" : "false"));
  if (isDefault && id != 0) {
    client.contexts().main_id = id;
    if (client.handlers().default_context) client.handlers().default_context(id, origin);
  }
}

void OnDialogOpening(const CdpHandlers& handlers, const CdpMessage& msg, const PageSession& session,
                     const Json* params) {
  // Only the page's own: a dialog of another target is not its to answer.
  if (!params || !handlers.dialog_opening || (!msg.session_id.empty() && msg.session_id != session.session_id))
    return;
  handlers.dialog_opening(
      {MemberText(*params, "type"), MemberText(*params, "message"), MemberText(*params, "defaultPrompt")});
}

// Context ids start again in a new renderer, so the context of the last
// binding call must not outlive its document: Page::exec would aim at a context
// that is gone (the page globals of the next load would be lost) or, later,
// at an unrelated one that happens to get the same id.
void ForgetExecContext(ExecutionContexts& contexts, const std::string& why) {
  if (contexts.exec_id == 0) return;
  WriteLog("ExecJS context " + std::to_string(contexts.exec_id) + " gone (" + why + ")");
  contexts.exec_id = 0;
}

void ReportUnreadable(const CdpMessage& msg) {
  if (NestedDeeperThan(msg.text, kMaxJsonDepth))
    WriteLog("CDP message nested deeper than " + std::to_string(kMaxJsonDepth) +
             " levels, dropped: " + LogExcerpt(msg.text));
  else
    WriteLog("CDP JSON parse failed: " + LogExcerpt(msg.text));
}

// The id of a reply as Chromium writes one, {"id":<digits>,...}; -1 for
// text of any other shape.
int LeadingReplyId(std::string_view text) {
  constexpr std::string_view kHead = "{\"id\":";
  if (!text.starts_with(kHead) || !text.ends_with('}')) return -1;
  const char* first = text.data() + kHead.size();
  const char* last = text.data() + text.size();
  if (first == last || *first < '1' || *first > '9') return -1;
  int id = -1;
  const auto [end, ec] = std::from_chars(first, last, id);
  return ec == std::errc() && end != last && *end == ',' ? id : -1;
}

}  // namespace

// Nothing reads such a reply: the ordinary path would parse it only to log
// its id and find no waiter for it. Request ids are never shared, so no
// waiter or capture can be waiting for it either.
bool CdpClient::take_unread_reply(const std::string& text) {
  if (unread_.empty()) return false;
  const int id = LeadingReplyId(text);
  if (id < 0) return false;
  const auto it = std::find(unread_.begin(), unread_.end(), id);
  if (it == unread_.end()) return false;
  unread_.erase(it);
  if (LogLineWanted()) WriteLog("ProcessCDPMessage: response id=" + std::to_string(id));
  return true;
}

// A reply's text may move into its waiter's entry.
void CdpClient::route(CdpMessage& msg) {
  if (!msg.json) {
    ReportUnreadable(msg);
    return;
  }
  const Json& root = *msg.json;
  if (!root.is_object()) return;
  if (handlers_.intercept && handlers_.intercept(root)) return;
  // Every message passes here: lines nobody takes are not built.
  const bool logged = LogLineWanted();
  if (msg.has_id) {
    if (logged) WriteLog("ProcessCDPMessage: response id=" + JsonText(root.at("id")));
    HandleCDPResponse(pending_, msg);
    return;
  }
  if (logged) WriteLog("ProcessCDPMessage: method=" + msg.method);
  const Json* params = ObjectMember(root, "params");
  if (msg.method == "Target.receivedMessageFromTarget") {
    const std::string* inner = params ? StringMember(*params, "message") : nullptr;
    if (!inner) return;
    WriteLog("ProcessCDPMessage: inner message = " + LogExcerpt(*inner));
    dispatch(*inner);
  } else if (msg.method == "Runtime.executionContextCreated") {
    if (params) OnExecutionContextCreated(*this, *params);
  } else if (msg.method == "Page.javascriptDialogOpening") {
    OnDialogOpening(handlers_, msg, session_, params);
  } else if (msg.method == "Runtime.bindingCalled") {
    if (params && handlers_.relayed_binding) handlers_.relayed_binding(*params);
  } else if (msg.method == "Runtime.executionContextsCleared") {
    contexts_.cleared();
    ForgetExecContext(contexts_, msg.method);
  } else if (msg.method == "Runtime.executionContextDestroyed") {
    if (params && params->contains("executionContextId")) {
      const int id = JsonInt((*params)["executionContextId"], 0);
      contexts_.destroyed(id);
      if (id == contexts_.exec_id) ForgetExecContext(contexts_, msg.method);
    }
  } else if (const std::string why =
                 PageLossReason(root, session_.target_id, session_.session_id);
             !why.empty()) {
    loss_.notice(loss_.generation(), why);
  }
}


void CdpClient::deliver_reader_stopped() {
  WriteLog("WndProc:WM_CDPMSG");
  ConsoleLine("[CDP] disconnected");
}

bool CdpClient::from_page_left(const CdpMessage& msg) const {
  if (left_sessions_.empty() || msg.has_id || msg.session_id.empty()) return false;
  return std::find(left_sessions_.begin(), left_sessions_.end(), msg.session_id) != left_sessions_.end();
}

void CdpClient::deliver(std::string text) {
  if (LogLineWanted()) WriteLog("WndProc:WM_CDPMSG");
  if (handlers_.intercept_text && handlers_.intercept_text(text)) return;
  if (take_unread_reply(text)) return;
  CdpMessage msg = ReadCdpMessage(std::move(text));
  // Its load, its contexts and its bridge calls would be taken for the
  // current page's.
  if (from_page_left(msg)) {
    if (LogLineWanted()) WriteLog("ProcessCDPMessage: event of a page left, dropped: " + msg.method);
    return;
  }
  switch (msg.route) {
    case CdpRoute::kBinding:
      if (handlers_.binding) handlers_.binding(msg);
      break;
    case CdpRoute::kLoadEvent:
      WriteLog("LoadEnd ロード完了イベント");
      PageLoaded(handlers_);
      break;
    case CdpRoute::kLifecycle: RouteLifecycleEvent(handlers_, msg); break;
    case CdpRoute::kConsole:
      lw::Console::instance().append_page_line("[console/log] ", msg.text);
      // Only quiet output needs the printed text; a flood must not pay for it.
      if (lw::Console::instance().quiet())
        if (const auto line = PageConsoleLine(*msg.json)) lw::Console::instance().page_output(*line);
      break;
    case CdpRoute::kGeneral:
    case CdpRoute::kUnreadable: route(msg); break;
  }
}

void CdpClient::dispatch(const std::string& text) {
  CdpMessage msg = ReadCdpMessage(text);
  route(msg);
}
