/*
 * Passes each end of a script to its handler if one is set, else to the close function.
 */
#include "steps/run_end.h"

#include <utility>

void RunEnd::close_when_asked() {
  if (quit_ && quit_() && close_) close_();
}

void RunEnd::fail(lw::ExitStatus kind, const std::string& place, const std::string& message) {
  // Reported first, so the failure is recorded before anything closes.
  lw::ReportFailure(kind, place, message);
  if (handler_.failed) handler_.failed(kind);
  else close_when_asked();
}

void RunEnd::script_done() {
  if (handler_.finished) handler_.finished();
  else close_when_asked();
}

void RunEnd::quit() {
  if (handler_.quit) handler_.quit();
  else if (close_) close_();
}
