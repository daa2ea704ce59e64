#include "base/run_outcome.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>

#include "base/log_redaction.h"

namespace lw {
namespace {

// Process-wide on purpose, not owned by the host: failures are reported
// from every layer and from other threads (the reader, the endpoint's
// connection threads, the signal thread), the signal thread notes the ending
// signal before any host method could run, and main reads the outcome for
// the summary and the exit status after the host is gone.
struct Outcome {
  std::mutex lock;
  std::vector<Failure> failures;  // guarded by lock
  std::vector<std::string> files;  // guarded by lock
  std::atomic<int> steps_run{0};
  std::atomic<int> ending_signal{0};
};

Outcome& TheOutcome() {
  static Outcome outcome;
  return outcome;
}

void WriteToStandardError(const std::string& line) {
  // One write per line, so lines of several threads never interleave.
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    const ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n <= 0) return;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace

void ReportFailure(ExitStatus kind, const std::string& place, const std::string& message) {
  try {
    std::string line = Redacted(place.empty() ? message : place + ": " + message);
    line += '\n';
    {
      Outcome& o = TheOutcome();
      std::lock_guard<std::mutex> guard(o.lock);
      o.failures.push_back({kind, place, message});
    }
    WriteToStandardError(line);
  } catch (...) {
  }
}

void ReportWarning(const std::string& place, const std::string& message) {
  try {
    WriteToStandardError(Redacted(place.empty() ? "warning: " + message : place + ": warning: " + message) + '\n');
  } catch (...) {
  }
}

ExitStatus WorstFailure() {
  Outcome& o = TheOutcome();
  std::lock_guard<std::mutex> guard(o.lock);
  ExitStatus worst = ExitStatus::kOk;
  for (const Failure& f : o.failures)
    if (static_cast<int>(f.kind) > static_cast<int>(worst)) worst = f.kind;
  return worst;
}

std::vector<Failure> Failures() {
  Outcome& o = TheOutcome();
  std::lock_guard<std::mutex> guard(o.lock);
  return o.failures;
}

void ResetRunOutcome() {
  Outcome& o = TheOutcome();
  std::lock_guard<std::mutex> guard(o.lock);
  o.failures.clear();
  o.files.clear();
  o.steps_run = 0;
}

void NoteEndingSignal(int sig) {
  int none = 0;
  TheOutcome().ending_signal.compare_exchange_strong(none, sig);
}
int EndingSignal() { return TheOutcome().ending_signal; }

void CountStepRun() { ++TheOutcome().steps_run; }
int StepsRun() { return TheOutcome().steps_run; }

void NoteFileWritten(const std::string& path) {
  try {
    Outcome& o = TheOutcome();
    std::lock_guard<std::mutex> guard(o.lock);
    o.files.push_back(path);
  } catch (...) {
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

std::string RunSummaryLine(int steps, const std::vector<Failure>& failures, double seconds, int exit_status) {
  std::string line = "lanternworks: " + std::to_string(steps) + (steps == 1 ? " step" : " steps") + " run, " +
                     FailureListText(failures);
  char time[32];
  std::snprintf(time, sizeof time, "%.1f s", seconds);
  return line + ", " + time + ", exit status " + std::to_string(exit_status);
}

}  // namespace lw
