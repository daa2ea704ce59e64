#include "steps/step_runner.h"

#include <exception>
#include <filesystem>
#include <optional>
#include <string_view>

#include "app/form.h"
#include "app/globals.h"
#include "base/log.h"
#include "base/text_file.h"
#include "base/utf_text.h"
#include "base/run_outcome.h"
#include "cdp/browser_loss.h"
#include "cdp/message_text.h"
#include "cdp/shutdown.h"
#include "cdp/waits.h"
#include "cdp/ws_connection.h"
#include "legacy/tokens.h"
#include "platform/console.h"
#include "platform/window_task.h"
#include "steps/condition_wait.h"
#include "steps/run_end.h"
#include "base/relative_path.h"
#include "base/run_outcome.h"

namespace {

// A navigation step's request, looked at once its page has loaded (or the
// wait has ended): the browser reports a refused or unknown host only in
// the answer to Page.navigate, and an HTTP error status not at all.
struct NavigationUnderWay {
  int id = 0;
  std::string place;
  std::string url;
};
std::optional<NavigationUnderWay> g_navigation;  // window thread only

constexpr const char* kDocumentStatusScript =
    "(performance.getEntriesByType('navigation')[0] || {}).responseStatus || 0";

// Window thread only: what the runner knows while the browser is replaced.
bool g_InStep = false;        // a step is being run by Advance (it may wait inside)
bool g_Suspended = false;     // the browser was lost; advances are held
bool g_RerunStep = false;     // the step at StepIndex was cut short by the loss
bool g_AdvanceHeld = false;   // an advance came while suspended

struct InStep {
  InStep() { g_InStep = true; }
  ~InStep() { g_InStep = false; }
};

std::string NavigateRequest(int id, const std::string& url) {
  return "{\"id\":" + std::to_string(id) + ",\"sessionId\":\"" + StrGSession1 +
         "\",\"method\":\"Page.navigate\",\"params\":{\"url\":" + JsonQuote(url) + "}}";
}

void RunNavigate(const std::string& url, const std::string& place) {
  WriteLog("Advance - URL=" + url);
  Form1->StepWaiting = true;
  const int id = NextRequestId();
  g_navigation = NavigationUnderWay{id, place, url};
  WatchResponse(id);
  WS_Send(g_WsConn, NavigateRequest(id, url));
  SetTimeout();
}

std::string NavigateErrorText(const CdpMessage& response) {
  if (!response.json || !response.json->is_object()) return "";
  const Json& msg = *response.json;
  if (const auto error = msg.find("error"); error != msg.end() && error->is_object())
    return MemberText(*error, "message");
  const auto result = msg.find("result");
  return result != msg.end() && result->is_object() ? MemberText(*result, "errorText") : "";
}

int LoadedDocumentStatus() {
  try {
    return StrToIntDef(EvalJS(g_WsConn, StrGSession1, kDocumentStatusScript), 0);
  } catch (...) {
    return 0;  // a page that cannot answer has shown its trouble elsewhere
  }
}

void CheckFinishedNavigation() {
  if (!g_navigation) return;
  const NavigationUnderWay nav = std::move(*g_navigation);
  g_navigation.reset();
  const std::optional<CdpMessage> response = TakeWatchedResponse(nav.id);
  const std::string error = response ? NavigateErrorText(*response) : "";
  if (!error.empty()) {
    lw::ReportFailure(lw::ExitStatus::kRunHadFailures, nav.place, "navigation failed: " + error + ": " + nav.url);
    return;
  }
  const int status = LoadedDocumentStatus();
  if (status >= 400)
    lw::ReportFailure(lw::ExitStatus::kRunHadFailures, nav.place,
                      "navigation failed: HTTP status " + std::to_string(status) + ": " + nav.url);
}

void RunSleep(int ms) {
  WriteLog("Advance - sleep=" + std::to_string(ms));
  // The timer never fires for an interval of 0 (and a negative one means
  // nothing), so such a pause would stop the script for good: go on at once.
  if (ms <= 0) {
    PostAdvance();
    return;
  }
  Form1->RunnerTimer.set_interval(ms);
  Form1->RunnerTimer.set_enabled(true);
}

void RunInclude(const std::string& name, const std::string& place) {
  WriteLog("Advance - include=" + name);
  IncludeJS(name, place);
  SetTimeout();
  PostAdvance();
}

void RunCallJS(const std::string& script) {
  WriteLog("Advance - CallJS=" + script);
  EvalJS(g_WsConn, StrGSession1, script);
  SetTimeout();
  PostAdvance();
}

void RunWaitFor(const Step& step, const std::string& expression) {
  const int timeout = WaitForTimeoutMs(step, Form1->settings.Timeout);
  WriteLog("Advance - waitfor=" + std::to_string(timeout) + " " + expression);
  if (expression.empty()) {
    WriteLog("Advance - Error waitfor needs an expression");
    EndRunOnFailure(lw::ExitStatus::kStepFailed, step.place(), "waitfor needs an expression");
    return;
  }
  StartConditionWait(step, expression, timeout, PostAdvance);
}

void RunStep(const Step& step) {
  const std::string text(TrimControl(ExpandTemplate(step.text)));
  switch (step.kind) {
    case StepNavigate: RunNavigate(text, step.place()); break;
    case StepSleep: RunSleep(step.ms); break;
    case StepInclude: RunInclude(text, step.place()); break;
    case StepCallJS: RunCallJS(text); break;
    case StepWaitFor: RunWaitFor(step, text); break;
    default: break;
  }
}

// Both entry points read a file from the include folder and evaluate it.
// The name may come from page script, so it must stay inside that folder.
// A missing or failing file is a failure on the way, never a stop: an
// include step always advances.
void EvaluateIncludeFile(const std::string& name, const std::string& place) {
  if (name.empty()) return;
  const auto failed = [&](const std::string& what) {
    lw::ReportFailure(lw::ExitStatus::kRunHadFailures, place, what);
  };
  const std::optional<std::string> path = PathInside(g_IncludeDir, name);
  if (!path) {
    WriteLog("IncludeJS: refused, outside the include folder: " + name);
    failed("include refused, outside the include folder: " + name);
    return;
  }
  const std::string shown = "include/" + name;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(*path, ec)) failed("include not found: " + shown);
  try {
    const std::string script = ExpandTemplate(ReadTextFile(*path));
    EvalJS(g_WsConn, StrGSession1, script);
  } catch (const BrowserLostError&) {
    throw;  // the step did not run; it must not advance as if it had
  } catch (const ScriptError& e) {
    failed("include failed: " + shown + ": " + e.reason());
  } catch (const std::exception& e) {
    failed("include failed: " + shown + ": " + e.what());
  }
}

}  // namespace

void Advance() {
  if (!Form1) return;  // a message left over after the window went
  std::string place;
  if (g_Suspended) {
    g_AdvanceHeld = true;
    return;
  }
  try {
    if (StrGSession1.empty()) {
      WriteLog("Advance - no CDP session");
      return;
    }
    if (Form1->StepWaiting) return;
    CheckFinishedNavigation();
    ++Form1->StepIndex;
    if (Form1->StepIndex >= static_cast<int>(Form1->Steps.size())) {
      lw::Console::instance().set_step("");
      if (Form1->settings.Quit == 1) CloseBrowserAndExit();
      return;
    }
    WriteLog("Advance - IN");
    // A copy: a wait inside the step may load another script over Steps.
    const Step step = Form1->Steps[static_cast<std::size_t>(Form1->StepIndex)];
    place = step.place();
    lw::CountStepRun();
    lw::Console::instance().set_step(
        StepStatusText(step, Form1->StepIndex, static_cast<int>(Form1->Steps.size())));
    {
      InStep inStep;
      RunStep(step);
    }
    WriteLog("Advance - OUT");
  } catch (const BrowserLostError& e) {
    // Not the step's failure: it runs again in the new session.
    WriteLog(std::string("Advance - interrupted: ") + e.what());
  } catch (const ScriptError& e) {
    WriteLog(std::string("Advance - Error ") + e.what());
    EndRunOnFailure(lw::ExitStatus::kStepFailed, place, "script line failed: " + e.reason());
  } catch (const std::exception& e) {
    WriteLog(std::string("Advance - Error ") + e.what());
    EndRunOnFailure(lw::ExitStatus::kStepFailed, place, std::string("step failed: ") + e.what());
  }
}

void PostAdvance() { PostWindowTask(Advance); }

void StepDone() {
  WriteLog("WndProc:WM_APP_STEP_DONE");
  if (Form1) Form1->StepWaiting = false;
  Advance();
}

void PostStepDone() { PostWindowTask(StepDone); }

void SuspendRunner() {
  if (!Form1) return;
  g_RerunStep = g_RerunStep || g_InStep || Form1->StepWaiting || Form1->RunnerTimer.enabled() ||
                ConditionWaitActive();
  CancelConditionWait();
  g_Suspended = true;
  Form1->StepWaiting = false;
  Form1->RunnerTimer.set_enabled(false);
  Form1->WaitTimer.set_enabled(false);
}

void ResumeRunner() {
  if (!Form1 || !g_Suspended) return;
  g_Suspended = false;
  const bool rerun = g_RerunStep;
  const bool held = g_AdvanceHeld;
  g_RerunStep = g_AdvanceHeld = false;
  const int index = Form1->StepIndex;
  if (rerun && index >= 0 && index < static_cast<int>(Form1->Steps.size())) {
    WriteLog("Advance - step " + std::to_string(index + 1) + " runs again");
    --Form1->StepIndex;
  }
  // One advance, however many were held: two would run two steps at once.
  if (rerun || held) PostAdvance();
}

void SetTimeout() {
  if (!Form1) return;
  try {
    const int timeout = Form1->settings.Timeout;
    WriteLog("SetTimeout:" + std::to_string(timeout));
    if (timeout < 1) return;
    // lw::Timer keeps a running countdown when interval and state are
    // unchanged, so a wait armed earlier still counts from its arming.
    Form1->WaitTimer.set_interval(timeout);
    Form1->WaitTimer.set_enabled(true);
  } catch (...) {
  }
}

void RunnerTimerTimer() {
  if (!Form1) return;
  try {
    WriteLog("RunnerTimerTimer");
    Form1->RunnerTimer.set_enabled(false);
    PostAdvance();
  } catch (const std::exception& e) {
    WriteLog(std::string("RunnerTimerTimer - Error ") + e.what());
  }
}

void WaitTimerTimer() {
  if (!Form1) return;
  try {
    WriteLog("WaitTimerTimer");
    Form1->WaitTimer.set_enabled(false);
    if (!Form1->StepWaiting) return;  // left over from an include or script step
    Form1->StepWaiting = false;
    WriteLog("WaitTimer: timeout → StopLoad");
    if (Form1->CdpReady) SendSessionCommand("Page.stopLoading", "{}");
    PostAdvance();
  } catch (const std::exception& e) {
    WriteLog(std::string("WaitTimerTimer - Error ") + e.what());
  }
}

void IncludeJS(const std::string& name, const std::string& place) {
  WriteLog("IncludeJS " + name);
  EvaluateIncludeFile(name, place);
}

void execScript(const std::string& name) {
  WriteLog("execScript " + name);
  EvaluateIncludeFile(name, "");
}

std::string ReadTextFile(const std::string& path) {
  try {
    const std::string content = ReadFileBytes(path);
    std::string_view bytes = content;
    if (bytes.substr(0, kUtf8Bom.size()) == kUtf8Bom) bytes.remove_prefix(kUtf8Bom.size());
    // Invalid bytes are replaced: the browser drops a socket whose text
    // frames are not UTF-8.
    std::string joined;
    joined.reserve(bytes.size() + 64);
    for (const std::string& line : SplitLines(ValidUtf8(bytes))) {
      joined += line;
      joined += "\r\n";
    }
    return joined;
  } catch (...) {
    return {};
  }
}
