#include "steps/page_load.h"

#include <exception>

#include "base/json_text.h"
#include "base/log.h"
#include "cdp/page.h"
#include "cdp/waits.h"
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

}  // namespace

PageLoad::PageLoad(StepRunner& runner, PageLoadHooks hooks) : runner_(runner), hooks_(std::move(hooks)) {}

// Either report ends the step whatever the runner waited for.
void PageLoad::on_native_host_payload(const std::string& payload) {
  WriteLog("nativeHost payload: " + LogExcerpt(payload));
  const auto msg = ParseJson(payload);
  if (!msg || !msg->is_object()) return;
  const std::string* typeText = StringMember(*msg, "type");
  const std::string type = typeText ? *typeText : "";
  if (type == "stepDone") {
    WriteLog("nativeHost: stepDone");
    runner_.finish_step();
  } else if (type == "stepFail") {
    const std::string* message = StringMember(*msg, "message");
    WriteLog("nativeHost: stepFail - " + (message ? *message : std::string()));
    runner_.finish_step();
  } else {
    WriteLog("nativeHost: unknown type = " + type);
  }
}

std::string GlobalVarRefillScript(const TokenStore* tokens) {
  std::string script = "window.__GV = window.__GV || {};\n";
  if (!tokens) return script;
  for (const std::string& line : tokens->lines()) {
    const std::string name = TokenStore::name_of(line);
    if (name.empty()) continue;
    script += "window.__GV[" + JsLiteral(name) + "] = " + JsLiteral(tokens->get(name)) + ";\n";
  }
  return script;
}

void PageLoad::run() {
  try {
    WriteLog("OnLoadEventFired");
    Page& page = runner_.page();
    // The probes only log; waiting for them would hold every navigation
    // step for two round trips, and a page whose console throws would hold
    // it to its time-out. The step's own next request (the document's
    // status) is sent after them and so is answered only once they ran.
    page.evaluate_unwaited(kOnLoadStartProbe);
    page.exec(hooks_.guarded(GlobalVarRefillScript(hooks_.tokens())));
    if (const std::string loadEnd = hooks_.load_end_js(); !loadEnd.empty())
      IncludeJS(page, runner_.home(), hooks_.tokens(), loadEnd);
    page.evaluate_unwaited(kAfterLoadEndProbe);
    if (runner_.waiting_for_load()) runner_.finish_step();
  } catch (const std::exception& e) {
    WriteLog(std::string("OnLoadEventFired Error: ") + e.what());
  }
}
