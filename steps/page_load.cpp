#include "steps/page_load.h"

#include <exception>

#include "app/form.h"
#include "base/log.h"
#include "bridge/trusted_origins.h"
#include "cdp/dispatch.h"
#include "cdp/message_text.h"
#include "cdp/page_session.h"
#include "cdp/waits.h"
#include "cdp/ws_connection.h"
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

// Ends the step a page reported done (or failed) whatever the runner waited for.
void FinishStep() {
  if (Form1) Form1->runner.finish_step();
}

}  // namespace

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
    if (Form1 && Form1->runner.waiting_for_load()) FinishStep();
  } catch (const std::exception& e) {
    WriteLog(std::string("OnLoadEventFired Error: ") + e.what());
  }
}
