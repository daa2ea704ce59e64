#include "base/run_outcome.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <mutex>
#include <set>

#include "base/log.h"
#include "base/log_redaction.h"
#include "base/run_evidence.h"
#include "base/step_record.h"
#include "base/standard_error.h"

namespace lw {
namespace {

struct Numbered {
  std::size_t number;
  std::size_t begun;  // mark when the work that failed began; at most number
  Failure failure;
};

// Process-wide on purpose, not owned by the host: failures are reported
// from every layer and from other threads (the reader, the endpoint's
// connection threads, the signal thread), the signal thread notes the ending
// signal before any host method could run, and main reads the outcome for
// the summary and the exit status after the host is gone.
struct Outcome {
  std::mutex lock;
  std::vector<Numbered> failures;  // guarded by lock
  std::size_t next_number = 0;     // guarded by lock; for failures and marks alike; never reset
  std::vector<std::string> files;  // guarded by lock
  std::vector<ScriptRun> scripts;  // guarded by lock; the last is the running one
  std::set<std::string> warnings;  // guarded by lock; each line said
  std::vector<std::string> early_warnings;  // guarded by lock; said before the log file was open
  std::atomic<int> steps_run{0};
  std::atomic<int> ending_signal{0};
  std::function<void(const Failure&)> listener;  // guarded by lock
};

Outcome& TheOutcome() {
  static Outcome outcome;
  return outcome;
}

}  // namespace

void ReportFailure(ExitStatus kind, const std::string& place, const std::string& message) {
  ReportFailure(kind, place, message, static_cast<std::size_t>(-1));
}

void ReportFailure(ExitStatus kind, const std::string& place, const std::string& message, std::size_t begun) {
  try {
    const std::string line = Redacted(place.empty() ? message : place + ": " + message);
    std::function<void(const Failure&)> listener;
    {
      Outcome& o = TheOutcome();
      std::lock_guard<std::mutex> guard(o.lock);
      const std::size_t number = o.next_number++;
      o.failures.push_back({number, std::min(begun, number), {kind, place, message}});
      listener = o.listener;
    }
    WriteStandardErrorLine(line);
    NoteStepFailure(place, message);
    if (listener) listener({kind, place, message});
  } catch (...) {
    // Only memory can run out here; what the run reports must never end it.
  }
}

void ReportWarning(const std::string& place, const std::string& message) {
  try {
    const std::string line = place.empty() ? message : place + ": " + message;
    {
      Outcome& o = TheOutcome();
      std::lock_guard<std::mutex> guard(o.lock);
      if (!o.warnings.insert(line).second) return;
      if (!DailyLogFileOpen()) o.early_warnings.push_back(line);
    }
    WriteStandardErrorLine(Redacted(line));
    WriteLog(line);
  } catch (...) {
    // Only memory can run out here; what the run reports must never end it.
  }
}

void LogEarlyWarnings() {
  try {
    std::vector<std::string> early;
    {
      Outcome& o = TheOutcome();
      std::lock_guard<std::mutex> guard(o.lock);
      early.swap(o.early_warnings);
    }
    for (const std::string& line : early) WriteLog(line);
  } catch (...) {
    // Only memory can run out here; what the run reports must never end it.
  }
}

ExitStatus WorstFailure() {
  Outcome& o = TheOutcome();
  std::lock_guard<std::mutex> guard(o.lock);
  ExitStatus worst = ExitStatus::kOk;
  for (const Numbered& n : o.failures)
    if (static_cast<int>(n.failure.kind) > static_cast<int>(worst)) worst = n.failure.kind;
  return worst;
}

std::vector<Failure> Failures() {
  Outcome& o = TheOutcome();
  std::lock_guard<std::mutex> guard(o.lock);
  std::vector<Failure> out;
  out.reserve(o.failures.size());
  for (const Numbered& n : o.failures) out.push_back(n.failure);
  return out;
}

std::size_t FailureMark() {
  Outcome& o = TheOutcome();
  std::lock_guard<std::mutex> guard(o.lock);
  // A number of its own: work begun at one mark is told apart from a step
  // started at the next, even with no failure between them.
  return o.next_number++;
}

std::vector<Failure> WithdrawFailures(std::size_t from, std::size_t to, const std::string& why) {
  std::vector<Failure> withdrawn;
  try {
    {
      Outcome& o = TheOutcome();
      std::lock_guard<std::mutex> guard(o.lock);
      std::erase_if(o.failures, [&](const Numbered& n) {
        if (n.begun < from || n.number >= to) return false;
        withdrawn.push_back(n.failure);
        return true;
      });
    }
    // The failure's own line went out when it was reported; without this
    // one, a reader of standard error would see a failure and a clean exit.
    for (const Failure& f : withdrawn)
      WriteStandardErrorLine(
          Redacted("withdrawn (" + why + "): " + (f.place.empty() ? f.message : f.place + ": " + f.message)));
  } catch (...) {
    // Like ReportFailure, never throws: it runs inside a step's advance, and
    // a failed line of standard error must not stop the script.
  }
  return withdrawn;
}

void ResetRunOutcome() {
  Outcome& o = TheOutcome();
  std::lock_guard<std::mutex> guard(o.lock);
  o.failures.clear();
  o.files.clear();
  o.scripts.clear();
  o.warnings.clear();
  o.early_warnings.clear();
  o.steps_run = 0;
  ResetStepRecord();
  ResetEvidence();
}

void SetFailureListener(std::function<void(const Failure&)> listener) {
  Outcome& o = TheOutcome();
  std::lock_guard<std::mutex> guard(o.lock);
  o.listener = std::move(listener);
}

void NoteEndingSignal(int sig) {
  int none = 0;
  TheOutcome().ending_signal.compare_exchange_strong(none, sig);
}
int EndingSignal() { return TheOutcome().ending_signal; }

void ReportNotice(const std::string& place, const std::string& message) {
  try {
    WriteStandardErrorLine(Redacted(place.empty() ? message : place + ": " + message));
  } catch (...) {
    // Only memory can run out here; what the run reports must never end it.
  }
}

void CountStepRun() {
  Outcome& o = TheOutcome();
  ++o.steps_run;
  std::lock_guard<std::mutex> guard(o.lock);
  if (!o.scripts.empty()) ++o.scripts.back().steps_run;
}
int StepsRun() { return TheOutcome().steps_run; }

void BeginScript(const std::string& file, const std::string& run_id) {
  try {
    Outcome& o = TheOutcome();
    std::lock_guard<std::mutex> guard(o.lock);
    o.scripts.push_back({file, run_id, 0, ""});
  } catch (...) {
    // Only memory can run out here; what the run reports must never end it.
  }
}

void NoteScriptReplaced(const std::string& place) {
  Outcome& o = TheOutcome();
  std::lock_guard<std::mutex> guard(o.lock);
  if (!o.scripts.empty()) o.scripts.back().replaced_at = place;
}

std::vector<ScriptRun> Scripts() {
  Outcome& o = TheOutcome();
  std::lock_guard<std::mutex> guard(o.lock);
  return o.scripts;
}

void NoteFileWritten(const std::string& path) {
  try {
    Outcome& o = TheOutcome();
    std::lock_guard<std::mutex> guard(o.lock);
    if (std::find(o.files.begin(), o.files.end(), path) == o.files.end()) o.files.push_back(path);
  } catch (...) {
    // Only memory can run out here; what the run reports must never end it.
  }
}

std::vector<std::string> FilesWritten() {
  Outcome& o = TheOutcome();
  std::lock_guard<std::mutex> guard(o.lock);
  return o.files;
}

std::string FailureListText(const std::vector<Failure>& failures) {
  if (failures.empty()) return "no failures";
  std::string text = std::to_string(failures.size()) + (failures.size() == 1 ? " failure (" : " failures (");
  for (std::size_t i = 0; i < failures.size(); ++i) {
    if (i > 0) text += ", ";
    // A failure without a place still needs something to find it by.
    text += failures[i].place.empty() ? Redacted(failures[i].message) : failures[i].place;
  }
  return text + ")";
}

std::string RunSummaryLine(int steps, const std::vector<Failure>& failures, double seconds, int exit_status,
                           const std::string& report) {
  std::string line = "lanternworks: " + std::to_string(steps) + (steps == 1 ? " step" : " steps") + " run, " +
                     FailureListText(failures);
  char time[32];
  std::snprintf(time, sizeof time, "%.1f s", seconds);
  line += std::string(", ") + time + ", exit status " + std::to_string(exit_status);
  return report.empty() ? line : line + ", report " + Redacted(report);
}

}  // namespace lw
