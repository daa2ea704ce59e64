#pragma once
// What each step of a run did, for the run record, the report and JUnit: a
// failed run is read long after it ended (cron, CI), so the record keeps one
// entry per step run, with its time, outcome and the page it left.
// Process-wide like the run outcome (base/run_outcome.h), and reset with it.
// Any thread.
#include <string>
#include <vector>

namespace lw {

enum class StepOutcome {
  kRunning,      // still under way when the record was read
  kOk,
  kFailed,       // a failure was reported while it ran, or it stopped the script
  kInterrupted,  // the browser was lost under it (it runs again as a new entry) or the run ended in it
  kSkipped,      // another script replaced its own before it ran, or while it ran
};

// "ok", "failed", "interrupted", "skipped", "running".
const char* StepOutcomeName(StepOutcome outcome);

struct StepEntry {
  int number = 0;             // 1-based, in the order steps began; a step run again is a new entry
  std::string file;           // "cmd.txt", "job-17"; "" for a step not read from a file
  int line = 0;
  std::string kind;           // "navigate", "sleep", "include", "script", "waitfor", "dialog"
  std::string text;           // as written: token tags unexpanded, so no token value shows
  long long start_ms = -1;    // from the run's start; -1 for a step that never began
  long long duration_ms = 0;
  StepOutcome outcome = StepOutcome::kRunning;
  std::string url;            // the page's address when it ended
  std::string error;          // the first failure reported while it ran
  std::string screenshot;     // a picture taken after it, in the run's folder; "" for none

  // "cmd.txt:2", or "" for a step not read from a file.
  std::string place() const { return file.empty() ? "" : file + ":" + std::to_string(line); }
};

// A step begins; the one still open ends first (ok unless it failed).
void BeginStepEntry(const std::string& file, int line, const std::string& kind, const std::string& text);
// The open step ends with `outcome` (a failure already noted keeps it
// failed, unless the step is to run again). False when none was open.
bool EndStepEntry(StepOutcome outcome);
// A step that will not run: the rest of a replaced script.
void AddSkippedStepEntry(const std::string& file, int line, const std::string& kind, const std::string& text);
// A failure was reported: the open step failed with `message`, unless
// `place` names another step ("cmd.txt:4" while cmd.txt:5 runs).
void NoteStepFailure(const std::string& place, const std::string& message);
// The main frame's address changed; stamped on each step as it ends.
void NotePageUrl(const std::string& url);
std::string PageUrl();
// The picture taken after the open (or last ended) step.
void NoteStepScreenshot(const std::string& file);
std::vector<StepEntry> StepEntries();
// The step a failure reported now at `place` belongs to: the one under way,
// unless `place` names another step ("cmd.txt:4" while cmd.txt:5 runs),
// then the last that began there; 0 for none.
int StepOfFailure(const std::string& place);
// The number of the last step that began; 0 when none has.
int LastStepBegun();
// Forgets the entries and starts the run's clock again.
void ResetStepRecord();

}  // namespace lw
