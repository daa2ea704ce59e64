#include "base/run_outcome.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>

#include "base/log_redaction.h"

namespace lw {
namespace {

std::mutex g_lock;
std::vector<Failure> g_failures;  // guarded by g_lock
std::vector<std::string> g_files;  // guarded by g_lock
std::atomic<int> g_steps_run{0};
std::atomic<int> g_ending_signal{0};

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
      std::lock_guard<std::mutex> guard(g_lock);
      g_failures.push_back({kind, place, message});
    }
    WriteToStandardError(line);
  } catch (...) {
  }
}

ExitStatus WorstFailure() {
  std::lock_guard<std::mutex> guard(g_lock);
  ExitStatus worst = ExitStatus::kOk;
  for (const Failure& f : g_failures)
    if (static_cast<int>(f.kind) > static_cast<int>(worst)) worst = f.kind;
  return worst;
}

std::vector<Failure> Failures() {
  std::lock_guard<std::mutex> guard(g_lock);
  return g_failures;
}

void ResetRunOutcome() {
  std::lock_guard<std::mutex> guard(g_lock);
  g_failures.clear();
  g_files.clear();
  g_steps_run = 0;
}

void NoteEndingSignal(int sig) {
  int none = 0;
  g_ending_signal.compare_exchange_strong(none, sig);
}
int EndingSignal() { return g_ending_signal; }

void CountStepRun() { ++g_steps_run; }
int StepsRun() { return g_steps_run; }

void NoteFileWritten(const std::string& path) {
  try {
    std::lock_guard<std::mutex> guard(g_lock);
    g_files.push_back(path);
  } catch (...) {
  }
}

std::vector<std::string> FilesWritten() {
  std::lock_guard<std::mutex> guard(g_lock);
  return g_files;
}

std::string RunSummaryLine(int steps, const std::vector<Failure>& failures, double seconds, int exit_status) {
  std::string line = "lanternworks: " + std::to_string(steps) + (steps == 1 ? " step" : " steps") + " run, ";
  if (failures.empty()) {
    line += "no failures";
  } else {
    line += std::to_string(failures.size()) + (failures.size() == 1 ? " failure (" : " failures (");
    for (std::size_t i = 0; i < failures.size(); ++i) {
      if (i > 0) line += ", ";
      // A failure without a place still needs something to find it by.
      line += failures[i].place.empty() ? failures[i].message : failures[i].place;
    }
    line += ")";
  }
  char time[32];
  std::snprintf(time, sizeof time, "%.1f s", seconds);
  return line + ", " + time + ", exit status " + std::to_string(exit_status);
}

}  // namespace lw
