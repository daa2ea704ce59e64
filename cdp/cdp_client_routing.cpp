// CdpClient::deliver and its routing of what the browser sends: replies to
// their waiters, events through the client's bookkeeping to their handlers.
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
#include "cdp/event_contents.h"
#include "cdp/execution_contexts.h"
#include "cdp/page_session.h"
#include "cdp/waits.h"
#include "platform/console.h"

namespace {

void ConsoleLine(const std::string& line) { lw::Console::instance().append_line(line); }

bool IsLoadLifecycleEvent(const CdpMessage& msg) {
  const Json* params = EventParams(msg);
  return params && params->contains("name") && MemberText(*params, "name") == "load";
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
  if (take_reply_ && take_reply_(root)) return;
  // Every message passes here: lines nobody takes are not built.
  const bool logged = LogLineWanted();
  if (msg.has_id) {
    if (logged) WriteLog("ProcessCDPMessage: response id=" + JsonText(root.at("id")));
    HandleCDPResponse(pending_, msg);
    return;
  }
  if (logged) WriteLog("ProcessCDPMessage: method=" + msg.method);
  if (!note_event(msg, EventParams(msg))) return;
  // A target's relayed load, lifecycle and console events are not the
  // page's: only its bridge calls and general events reach the handlers.
  if (msg.route == CdpRoute::kGeneral || msg.route == CdpRoute::kBinding) handle_event(msg);
}

void CdpClient::on_context_created(const Json& params) {
  const std::optional<AnnouncedContext> context = AnnouncedContextOf(params);
  if (!context) return;
  contexts_.remember_origin(context->id, context->origin);
  contexts_.created(context->id);
  WriteLog("Runtime.executionContextCreated: id=" + std::to_string(context->id) +
           " isDefault=" + (context->is_default ? "true" : "false"));
  if (context->is_default && context->id != 0) contexts_.main_id = context->id;
}

// What the client itself keeps of an event, before any handler sees it.
bool CdpClient::note_event(const CdpMessage& msg, const Json* params) {
  const std::string& method = msg.method;
  if (method == "Target.receivedMessageFromTarget") {
    const std::string* inner = params ? StringMember(*params, "message") : nullptr;
    if (!inner) return false;
    WriteLog("ProcessCDPMessage: inner message = " + LogExcerpt(*inner));
    dispatch(*inner, true);
    return false;
  }
  if (method == "Runtime.executionContextCreated") {
    if (params) on_context_created(*params);
    return true;
  }
  if (method == "Page.javascriptDialogOpening") {
    // Only the page's own: a dialog of another target is not its to answer.
    return params && (msg.session_id.empty() || msg.session_id == session_.session_id);
  }
  if (method == "Runtime.executionContextsCleared") {
    contexts_.cleared();
    ForgetExecContext(contexts_, method);
    return true;
  }
  if (method == "Runtime.executionContextDestroyed") {
    if (params && params->contains("executionContextId")) {
      const int id = JsonInt((*params)["executionContextId"], 0);
      contexts_.destroyed(id);
      if (id == contexts_.exec_id) ForgetExecContext(contexts_, method);
    }
    return true;
  }
  if (const std::string why = PageLossReason(*msg.json, session_.target_id, session_.session_id); !why.empty())
    loss_.notice(loss_.generation(), why);
  return true;
}

void CdpClient::handle_event(const CdpMessage& msg) {
  if (handlers_.empty()) return;
  const auto it = handlers_.find(msg.method);
  if (it != handlers_.end() && it->second) it->second(msg);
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
  if (take_text_ && take_text_(text)) return;
  if (take_unread_reply(text)) return;
  CdpMessage msg = ReadCdpMessage(std::move(text));
  // Its load, its contexts and its bridge calls would be taken for the
  // current page's.
  if (from_page_left(msg)) {
    if (LogLineWanted()) WriteLog("ProcessCDPMessage: event of a page left, dropped: " + msg.method);
    return;
  }
  switch (msg.route) {
    case CdpRoute::kBinding: handle_event(msg); break;
    case CdpRoute::kLoadEvent:
      WriteLog("LoadEnd ロード完了イベント");
      handle_event(msg);
      break;
    case CdpRoute::kLifecycle:
      if (IsLoadLifecycleEvent(msg)) {
        msg.method = "Page.loadEventFired";
        handle_event(msg);
      }
      break;
    case CdpRoute::kConsole:
      console_tail_.add(msg.text);
      lw::Console::instance().append_page_line("[console/log] ", msg.text);
      // Only quiet output needs the printed text; a flood must not pay for it.
      if (lw::Console::instance().quiet())
        if (const auto line = PageConsoleLine(*msg.json)) lw::Console::instance().page_output(*line);
      break;
    case CdpRoute::kGeneral:
    case CdpRoute::kUnreadable: route(msg); break;
  }
}

void CdpClient::dispatch(const std::string& text, bool relayed) {
  CdpMessage msg = ReadCdpMessage(text);
  msg.relayed = relayed;
  route(msg);
}
