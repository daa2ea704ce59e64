/*
 * Moves the runner from one command file to the next. A replacing start and the front of a
 * first-in, first-out queue both go through load, which asks for the target anew. A queued request
 * holds only its path and run id, so its file is read when its turn comes.
 */
#include "steps/requested_scripts.h"

#include "base/log.h"
#include "base/run_outcome.h"
#include "steps/cmd_file.h"
#include "steps/step_runner.h"

std::string RequestedScripts::name_of(const std::string& path) const {
  return CmdFileDisplayName(path, target_().home);
}

void RequestedScripts::load(const Request& request) {
  const ScriptTarget target = target_();
  LoadCmdFile(target, request.path, request.run_id);
  // Whatever the old script waited for (a page load, a pause) must not
  // advance the new one.
  target.runner.halt();
  // Comes after halt, which raises the script generation: an advance posted before it would be
  // dropped as the old script's.
  target.runner.post_advance();
}

void RequestedScripts::start(const std::string& path, const std::string& run_id) {
  const StepRunner& runner = target_().runner;
  if (runner.script_under_way()) {
    bool during = false;
    // Asked before load, which replaces the steps and index this place is worked out from.
    const std::string place = runner.stop_place(during);
    const std::string message = "script replaced by " + name_of(path) + " (endpoint request) " +
                                (during ? "during this step" : "before this step");
    WriteLog(place + ": " + message);
    lw::ReportNotice(place, message);
    lw::NoteScriptReplaced(place);
  }
  // Files already queued stay queued and follow this one.
  load({path, run_id});
}

void RequestedScripts::enqueue(const std::string& path, const std::string& run_id) {
  // Logged before the push, or busy_with would name this very file.
  WriteLog("HTTPServer:-cmd " + name_of(path) + " waits for " + busy_with() + " to end");
  waiting_.push_back({path, run_id});
}

bool RequestedScripts::start_next() {
  if (waiting_.empty()) return false;
  const Request next = waiting_.front();
  waiting_.pop_front();
  WriteLog("Script ended; " + name_of(next.path) + " starts (endpoint request " + next.run_id + ")");
  load(next);
  return true;
}

std::string RequestedScripts::busy_with() const {
  // The last file queued is the one a newcomer would follow.
  if (!waiting_.empty()) return name_of(waiting_.back().path);
  const StepRunner& runner = target_().runner;
  if (!runner.script_under_way()) return "";
  const std::string file = runner.steps().front().file;
  return file.empty() ? "a script" : file;
}

void RequestedScripts::abandon() {
  for (const Request& request : waiting_)
    lw::ReportFailure(lw::ExitStatus::kRunHadFailures, name_of(request.path),
                      "never ran (endpoint request " + request.run_id + "): the host ended before its turn");
  waiting_.clear();
}
