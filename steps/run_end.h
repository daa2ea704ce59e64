#pragma once
// Ending a run that cannot go on: a failed step, a browser that could not
// be started, a browser that was lost and not brought back. Window thread.
#include <string>

#include "base/run_outcome.h"

// Reports the failure (one English line on standard error, recorded for the
// exit status). With [Browser] Quit=1 the host then closes in order (tokens
// and position saved, browser asked to close) and the process ends with the
// most serious status reported. Otherwise the host stays up, as a watched
// desktop host would, and the printed line is the user's cue.
void EndRunOnFailure(lw::ExitStatus kind, const std::string& place, const std::string& message);
