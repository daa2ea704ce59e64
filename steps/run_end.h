#pragma once
// Ending a script: its last step done, or a step that failed; and ending a
// run that cannot go on (a browser that could not be started, or was lost
// and not brought back). Window thread.
#include <functional>
#include <string>

#include "base/run_outcome.h"

// A host that runs one script after another (a queue of jobs) decides for
// itself what the end of a script means, in place of the Quit rule:
// `finished` after the last step, `failed` after a failure was reported,
// `quit` when page script asked to quit.
struct ScriptEndHandler {
  std::function<void()> finished;
  std::function<void(lw::ExitStatus)> failed;
  std::function<void()> quit;
};

// Owned by the host rather than the runner, so the close paths that end a
// script without the runner (start-up) reach it too.
class RunEnd {
 public:
  // `quit` tells whether [Browser] Quit=1, asked at each end; `close`
  // closes the host in order.
  RunEnd(std::function<bool()> quit, std::function<void()> close) : quit_(std::move(quit)), close_(std::move(close)) {}

  // Reports the failure (one English line on standard error, recorded for the
  // exit status). With [Browser] Quit=1 the host then closes in order (tokens
  // and position saved, browser asked to close) and the process ends with the
  // most serious status reported. Otherwise the host stays up, as a watched
  // desktop host would, and the printed line is the user's cue.
  void fail(lw::ExitStatus kind, const std::string& place, const std::string& message);
  // The runner passed the last step: with [Browser] Quit=1 the host closes.
  void script_done();
  // Page script asked to quit (the bridge's Quit): the host closes in order,
  // whatever [Browser] Quit says.
  void quit();
  // Set once before the session starts; empty handlers restore the Quit rule.
  void set_handler(ScriptEndHandler handler) { handler_ = std::move(handler); }

 private:
  void close_when_asked();

  std::function<bool()> quit_;
  std::function<void()> close_;
  ScriptEndHandler handler_;
};
