#include "cdp/dispatch.h"

#include <exception>
#include <set>
#include <string>

#include "app/form.h"
#include "cdp/page_session.h"
#include "base/log.h"
#include "base/utf_text.h"
#include "bridge/bridge_script.h"
#include "bridge/dispatcher.h"
#include "bridge/page_output.h"
#include "bridge/trusted_origins.h"
#include "cdp/browser_loss.h"
#include "cdp/cdp_message.h"
#include "cdp/console_event.h"
#include "cdp/execution_contexts.h"
#include "cdp/waits.h"
#include "cdp/ws_connection.h"
#include "platform/console.h"
#include "steps/step_runner.h"

namespace {

constexpr const char* kOnLoadStartProbe =
    "console.log('[OnLoad start] typeof window.external        =', typeof window.external);"
    "console.log('[OnLoad start] typeof window.external?.ShowDevTools =',  window.external && typeof "
    "window.external.ShowDevTools);";
constexpr const char* kAfterLoadEndProbe =
    "console.log('[After LoadEnd] typeof window.external        =', typeof window.external);"
    "console.log('[After LoadEnd] typeof window.external?.ShowDevTools =',  window.external && typeof "
    "window.external.ShowDevTools);";

void Memo(const std::string& line) { lw::Console::instance().memo_append(line); }

const Json* ObjectMember(const Json& obj, const char* name) {
  if (!obj.is_object()) return nullptr;
  const auto it = obj.find(name);
  return it != obj.end() && it->is_object() ? &*it : nullptr;
}

const std::string* StringMember(const Json& obj, const char* name) {
  if (!obj.is_object()) return nullptr;
  const auto it = obj.find(name);
  return it != obj.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

// Ends the step a page reported done (or failed) whatever the runner waited for.
void FinishStep() {
  if (!Form1) return;
  Form1->StepWaiting = false;
  if (Form1->WaitTimer.enabled()) Form1->WaitTimer.set_enabled(false);
  PostAdvance();
}

void RouteBindingCalled(const CdpMessage& msg) {
  const Json* params = ObjectMember(*msg.json, "params");
  if (!params || !params->contains("name") || MemberText(*params, "name") != "nativeHost") return;
  const std::string payload = MemberText(*params, "payload");
  int contextId = 0;
  if (const auto ctx = params->find("executionContextId"); ctx != params->end()) {
    contextId = JsonInt(*ctx, 0);
    // Scripts the host runs later (token refill, LoadEndJS) follow the last
    // caller; an untrusted frame must not be able to draw them into itself.
    if (contextId != 0 && IsContextTrusted(contextId)) {
      g_ExecContextId = contextId;
      WriteLog("WndProc:executionContextId:" + std::to_string(contextId));
    }
  }
  if (!payload.empty()) Memo("[binding] " + LogExcerpt(payload));
  OnBindingCalled(msg.session_id, payload, contextId);
}

void RouteLifecycleEvent(const CdpMessage& msg) {
  const Json* params = ObjectMember(*msg.json, "params");
  if (params && params->contains("name") && MemberText(*params, "name") == "load") OnLoadEventFired();
}

// Once per origin: a flow that keeps visiting an untrusted site must not
// fill the log with the same line.
void NoteBridgeWithheld(const std::string& origin) {
  static std::set<std::string> told;
  // The blank page the browser starts with has no origin worth naming.
  if (origin.empty() || origin == "://" || !told.insert(origin).second) return;
  WriteLog("bridge withheld from " + origin + ": origin not trusted");
}

void OnExecutionContextCreated(const Json& params) {
  const Json* context = ObjectMember(params, "context");
  if (!context) return;
  int id = 0;
  if (const auto it = context->find("id"); it != context->end() && it->is_number()) id = JsonInt(*it, 0);
  RememberContextOrigin(id, MemberText(*context, "origin"));
  NoteContextCreated(id);
  bool isDefault = false;
  if (const Json* aux = ObjectMember(*context, "auxData"); aux && aux->contains("isDefault")) {
    const std::string flag = AsciiLower(MemberText(*aux, "isDefault"));
    isDefault = flag == "true" || flag == "1";
  }
  WriteLog("Runtime.executionContextCreated: id=" + std::to_string(id) +
           " isDefault=" + (isDefault ? "true" : "false"));
  if (isDefault && id != 0) {
    g_mainContextId = id;
    if (IsContextTrusted(id))
      InstallBridgeForContext(StrGSession1, id);
    else
      NoteBridgeWithheld(MemberText(*context, "origin"));
  }
}

void OnWrappedBindingCalled(const Json& params) {
  if (const auto ctx = params.find("executionContextId"); ctx != params.end() && ctx->is_number()) {
    const int id = JsonInt(*ctx, 0);
    if (!IsContextTrusted(id)) {
      WriteLog("[bindingCalled] refused, origin not trusted: context=" + std::to_string(id));
      return;
    }
    g_ExecContextId = id;
    WriteLog("[bindingCalled] executionContextId=" + std::to_string(id));
  } else if (!TrustsEveryDocument()) {
    WriteLog("[bindingCalled] refused, no calling context");
    return;
  }
  const std::string* name = StringMember(params, "name");
  if (!name || !AsciiEqualNoCase(*name, "nativeHost")) return;
  const std::string* payload = StringMember(params, "payload");
  const std::string text = payload ? *payload : "";
  WriteLog("Runtime.bindingCalled payload=" + LogExcerpt(text));
  OnNativeHostPayload(text);
}

// Context ids start again in a new renderer, so the context of the last
// binding call must not outlive its document: ExecJS would aim at a context
// that is gone (the page globals of the next load would be lost) or, later,
// at an unrelated one that happens to get the same id.
void ForgetExecContext(const std::string& why) {
  if (g_ExecContextId == 0) return;
  WriteLog("ExecJS context " + std::to_string(g_ExecContextId) + " gone (" + why + ")");
  g_ExecContextId = 0;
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
  if (CheckCaptureResponse(root)) return;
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
    ProcessCDPMessage(*inner);
  } else if (msg.method == "Runtime.executionContextCreated") {
    if (params) OnExecutionContextCreated(*params);
  } else if (msg.method == "Runtime.bindingCalled") {
    if (params) OnWrappedBindingCalled(*params);
  } else if (msg.method == "Runtime.executionContextsCleared") {
    NoteContextsCleared();
    ForgetExecContext(msg.method);
  } else if (msg.method == "Runtime.executionContextDestroyed") {
    if (params && params->contains("executionContextId")) {
      const int id = JsonInt((*params)["executionContextId"], 0);
      NoteContextDestroyed(id);
      if (id == g_ExecContextId) ForgetExecContext(msg.method);
    }
  } else if (const std::string why = PageLossReason(root, g_TargetId, StrGSession1); !why.empty()) {
    NoticeBrowserLoss(SessionGeneration(), why);
  }
}

}  // namespace

void WndProcCdpMessage(int wParam, std::string text) {
  WriteLog("WndProc:WM_CDPMSG");
  if (wParam == 1) {
    Memo("[CDP] disconnected");
    return;
  }
  CdpMessage msg = ReadCdpMessage(std::move(text));
  switch (msg.route) {
    case CdpRoute::kBinding: RouteBindingCalled(msg); break;
    case CdpRoute::kLoadEvent:
      WriteLog("LoadEnd ロード完了イベント");
      OnLoadEventFired();
      break;
    case CdpRoute::kLifecycle: RouteLifecycleEvent(msg); break;
    case CdpRoute::kConsole:
      Memo("[console/log] " + LogExcerpt(msg.text));
      if (const auto line = PageConsoleLine(msg.text)) lw::Console::instance().page_output(*line);
      break;
    case CdpRoute::kGeneral:
    case CdpRoute::kUnreadable: ProcessParsed(msg); break;
  }
}

void ProcessCDPMessage(const std::string& text) {
  CdpMessage msg = ReadCdpMessage(text);
  ProcessParsed(msg);
}

void InstallBridgeForContext(const std::string& sessionId, int contextId) {
  WriteLog("InstallBridgeForContext");
  if (contextId == 0) return;
  if (g_BridgeContexts.count(contextId)) {
    WriteLog("InstallBridgeForContext:installed");
    return;
  }
  const std::string request = "{\"id\":" + std::to_string(NextCommandId()) + ",\"sessionId\":\"" + sessionId +
                              "\",\"method\":\"Runtime.evaluate\",\"params\":{\"expression\":" +
                              JsonQuote(TrustedBridgeScript()) + ",\"contextId\":" + std::to_string(contextId) + "}}";
  WriteLog("InstallBridgeForContext send: " + request);
  WS_Send(g_WsConn, request);
  g_BridgeContexts[contextId] = true;
}

void OnNativeHostPayload(const std::string& payload) {
  WriteLog("nativeHost payload: " + LogExcerpt(payload));
  const auto msg = ParseJson(payload);
  if (!msg || !msg->is_object()) return;
  const std::string* typeText = StringMember(*msg, "type");
  const std::string type = typeText ? *typeText : "";
  if (type == "stepDone") {
    WriteLog("nativeHost: stepDone");
    FinishStep();
  } else if (type == "stepFail") {
    const std::string* message = StringMember(*msg, "message");
    WriteLog("nativeHost: stepFail - " + (message ? *message : std::string()));
    FinishStep();
  } else {
    WriteLog("nativeHost: unknown type = " + type);
  }
}

std::string GlobalVarRefillScript() {
  std::string script = "window.__GV = window.__GV || {};\n";
  if (!Form1 || !Form1->TokenList) return GuardedForTrustedDocuments(script);
  const TTokenList& tokens = *Form1->TokenList;
  for (const std::string& line : tokens.Lines()) {
    const std::string name = TTokenList::NameOf(line);
    if (name.empty()) continue;
    script += "window.__GV[" + JsLiteral(name) + "] = " + JsLiteral(tokens.Get(name)) + ";\n";
  }
  return GuardedForTrustedDocuments(script);
}

void OnLoadEventFired() {
  try {
    WriteLog("OnLoadEventFired");
    EvalJS(g_WsConn, StrGSession1, kOnLoadStartProbe);
    ExecJS(GlobalVarRefillScript());
    if (Form1 && !Form1->settings.LoadEndJS.empty()) IncludeJS(Form1->settings.LoadEndJS);
    EvalJS(g_WsConn, StrGSession1, kAfterLoadEndProbe);
    if (Form1 && Form1->StepWaiting) FinishStep();
  } catch (const std::exception& e) {
    WriteLog(std::string("OnLoadEventFired Error: ") + e.what());
  }
}

void ExecJS(const std::string& script) {
  try {
    if (StrGSession1.empty()) return;
    WriteLog("ExecJS_g_ExecContextId: " + std::to_string(g_ExecContextId));
    WriteLog("ExecJS_g_mainContextId: " + std::to_string(g_mainContextId));
    WriteLog("ExecJS_contextId: " + std::to_string(g_ExecContextId != 0 ? g_ExecContextId : g_mainContextId));
    WriteLog("ExecJS_StrGSession1: " + StrGSession1);
    std::string params = "\"expression\":" + JsonQuote(script) + ",\"awaitPromise\":false";
    if (g_ExecContextId != 0) params += ",\"contextId\":" + std::to_string(g_ExecContextId);
    const std::string request = "{  \"id\":" + std::to_string(NextRequestId()) +
                                ",  \"sessionId\":" + JsonQuote(StrGSession1) +
                                ",  \"method\":\"Runtime.evaluate\",  \"params\":{" + params + "}}";
    WriteLog("ExecJS_contextId: " + std::to_string(g_ExecContextId));
    WriteLog("ExecJS: " + LogExcerpt(request));
    WS_Send(g_WsConn, request);
  } catch (const std::exception& e) {
    WriteLog(std::string("ExecJS error: ") + e.what());
  }
}
