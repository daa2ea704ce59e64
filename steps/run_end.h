#pragma once
// Ending a script: its last step done, or a step that failed; and ending a
// run that cannot go on (a browser that could not be started, or was lost
// and not brought back). Window thread.
#include <functional>
#include <string>

#include "base/run_outcome.h"

// Reports the failure (one English line on standard error, recorded for the
// exit status). With [Browser] Quit=1 the host then closes in order (tokens
// and position saved, browser asked to close) and the process ends with the
// most serious status reported. Otherwise the host stays up, as a watched
// desktop host would, and the printed line is the user's cue.
void EndRunOnFailure(lw::ExitStatus kind, const std::string& place, const std::string& message);

// The runner passed the last step: with [Browser] Quit=1 the host closes.
void EndOfScript();

// A host that runs one script after another (a queue of jobs) decides for
// itself what the end of a script means, in place of the Quit rule:
// `finished` after the last step, `failed` after a failure was reported.
struct ScriptEndHandler {
  std::function<void()> finished;
  std::function<void(lw::ExitStatus)> failed;
};
// Set once before the session starts (window thread); empty handlers
// restore the Quit rule.
void SetScriptEndHandler(ScriptEndHandler handler);
