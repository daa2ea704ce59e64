#include "steps/run_end.h"

#include <utility>

#include "app/form.h"
#include "cdp/shutdown.h"

namespace {
// Window thread only. Kept here rather than on the runner so the close
// paths that end a script without the runner (start-up) reach it too.
ScriptEndHandler g_scriptEnd;

void CloseWhenAsked() {
  if (Form1 && Form1->settings.Quit == 1) CloseBrowserAndExit();
}
}  // namespace

void EndRunOnFailure(lw::ExitStatus kind, const std::string& place, const std::string& message) {
  lw::ReportFailure(kind, place, message);
  if (g_scriptEnd.failed) g_scriptEnd.failed(kind);
  else CloseWhenAsked();
}

void EndOfScript() {
  if (g_scriptEnd.finished) g_scriptEnd.finished();
  else CloseWhenAsked();
}

void SetScriptEndHandler(ScriptEndHandler handler) { g_scriptEnd = std::move(handler); }
