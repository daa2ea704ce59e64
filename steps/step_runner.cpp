#include "steps/step_runner.h"

#include <exception>
#include <string_view>

#include "app/form.h"
#include "app/globals.h"
#include "app/log.h"
#include "app/text_file.h"
#include "app/utf_text.h"
#include "app/window_messages.h"
#include "cdp/message_text.h"
#include "cdp/shutdown.h"
#include "cdp/waits.h"
#include "cdp/ws_connection.h"
#include "legacy/tokens.h"
#include "steps/relative_path.h"

namespace {

void PostAdvance() { PostFormMessage(WM_APP_ADVANCE); }

std::string NavigateRequest(int id, const std::string& url) {
  return "{\"id\":" + std::to_string(id) + ",\"sessionId\":\"" + StrGSession1 +
         "\",\"method\":\"Page.navigate\",\"params\":{\"url\":" + JsonQuote(url) + "}}";
}

void RunNavigate(const std::string& url) {
  WriteLog("Advance - URL=" + url);
  Form1->StepWaiting = true;
  WS_Send(g_WsConn, NavigateRequest(NextRequestId(), url));
  SetTimeout();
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

void RunInclude(const std::string& name) {
  WriteLog("Advance - include=" + name);
  IncludeJS(name);
  SetTimeout();
  PostAdvance();
}

void RunCallJS(const std::string& script) {
  WriteLog("Advance - CallJS=" + script);
  EvalJS(g_WsConn, StrGSession1, script);
  SetTimeout();
  PostAdvance();
}

void RunStep(const Step& step) {
  const std::string text(TrimControl(ExpandTemplate(step.text)));
  switch (step.kind) {
    case StepNavigate: RunNavigate(text); break;
    case StepSleep: RunSleep(step.ms); break;
    case StepInclude: RunInclude(text); break;
    case StepCallJS: RunCallJS(text); break;
    default: break;
  }
}

// Both entry points read a file from the include folder and evaluate it.
// The name may come from page script, so it must stay inside that folder.
void EvaluateIncludeFile(const std::string& name) {
  if (name.empty()) return;
  if (!RelativePathStaysInside(name)) {
    WriteLog("IncludeJS: refused, outside the include folder: " + name);
    return;
  }
  try {
    const std::string script = ExpandTemplate(ReadTextFile(g_IncludeDir + name));
    EvalJS(g_WsConn, StrGSession1, script);
  } catch (...) {
    // An include step always advances; a failing script shows in the page.
  }
}

}  // namespace

void Advance() {
  if (!Form1) return;  // a message left over after the window went
  try {
    if (StrGSession1.empty()) {
      WriteLog("Advance - no CDP session");
      return;
    }
    if (Form1->StepWaiting) return;
    ++Form1->StepIndex;
    if (Form1->StepIndex >= static_cast<int>(Form1->Steps.size())) {
      if (Form1->settings.Quit == 1) CloseBrowserAndExit();
      return;
    }
    WriteLog("Advance - IN");
    // A copy: a wait inside the step may load another script over Steps.
    const Step step = Form1->Steps[static_cast<std::size_t>(Form1->StepIndex)];
    RunStep(step);
    WriteLog("Advance - OUT");
  } catch (const std::exception& e) {
    WriteLog(std::string("Advance - Error ") + e.what());
  }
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

void IncludeJS(const std::string& name) {
  WriteLog("IncludeJS " + name);
  EvaluateIncludeFile(name);
}

void execScript(const std::string& name) {
  WriteLog("execScript " + name);
  EvaluateIncludeFile(name);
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
