#include "base/run_outcome.h"

#include <unistd.h>

#include <mutex>

namespace lw {
namespace {

std::mutex g_lock;
std::vector<Failure> g_failures;  // guarded by g_lock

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
    std::string line = place.empty() ? message : place + ": " + message;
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
}

}  // namespace lw
