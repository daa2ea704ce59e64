#include "app/run_record.h"

#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <exception>

#include "base/log_redaction.h"
#include "base/text_file.h"
#include "cdp/message_text.h"

namespace {

using Clock = std::chrono::system_clock;

std::tm LocalTime(Clock::time_point t) {
  const std::time_t seconds = Clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&seconds, &tm);
  return tm;
}

int Milliseconds(Clock::time_point t) {
  return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count() % 1000);
}

std::string Formatted(Clock::time_point t, const char* format) {
  const std::tm tm = LocalTime(t);
  char text[64];
  std::strftime(text, sizeof text, format, &tm);
  return text;
}

// ISO 8601 with milliseconds and the local offset: "2026-12-16T01:54:32.123+0000".
std::string IsoTime(Clock::time_point t) {
  char ms[8];
  std::snprintf(ms, sizeof ms, ".%03d", Milliseconds(t));
  return Formatted(t, "%Y-%m-%dT%H:%M:%S") + ms + Formatted(t, "%z");
}

// Every text of the record is masked as the log is: a failure's message
// quotes URLs and script, which may hold a secret's value.
std::string Quoted(const std::string& text) { return JsonQuote(lw::Redacted(text)); }

std::string JsonList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + Quoted(items[i]);
  return out + "]";
}

std::string FailureJson(const lw::Failure& f) {
  return "{\"place\": " + Quoted(f.place) + ", \"message\": " + Quoted(f.message) +
         ", \"status\": " + std::to_string(static_cast<int>(f.kind)) + "}";
}

}  // namespace

RunRecord CurrentRunRecord(Clock::time_point started, int exitStatus, const std::string& home) {
  return {started, Clock::now(), exitStatus, lw::StepsRun(), lw::Failures(), lw::FilesWritten(), home, ::getpid()};
}

std::string RunRecordJson(const RunRecord& r) {
  const double seconds = std::chrono::duration<double>(r.ended - r.started).count();
  char duration[32];
  std::snprintf(duration, sizeof duration, "%.3f", seconds);
  std::string failures = "[";
  for (std::size_t i = 0; i < r.failures.size(); ++i) failures += (i ? ",\n    " : "\n    ") + FailureJson(r.failures[i]);
  failures += r.failures.empty() ? "]" : "\n  ]";
  return "{\n  \"started\": " + JsonQuote(IsoTime(r.started)) + ",\n  \"ended\": " + JsonQuote(IsoTime(r.ended)) +
         ",\n  \"duration_s\": " + duration + ",\n  \"exit_status\": " + std::to_string(r.exit_status) +
         ",\n  \"steps_run\": " + std::to_string(r.steps_run) + ",\n  \"failures\": " + failures +
         ",\n  \"files_written\": " + JsonList(r.files_written) + ",\n  \"home\": " + Quoted(r.home) +
         ",\n  \"pid\": " + std::to_string(r.pid) +
         (r.job_id ? ",\n  \"job\": " + std::to_string(r.job_id) : std::string()) + "\n}\n";
}

std::string RunRecordFileName(Clock::time_point started, long long jobId) {
  char ms[8];
  std::snprintf(ms, sizeof ms, "-%03d", Milliseconds(started));
  const std::string job = jobId ? "-job-" + std::to_string(jobId) : "";
  return "run-" + Formatted(started, "%Y%m%d-%H%M%S") + ms + job + ".json";
}

void WriteRunRecord(const std::string& logDir, const RunRecord& record) {
  const std::string path = logDir + RunRecordFileName(record.started, record.job_id);
  try {
    WriteFileAtomically(path, RunRecordJson(record));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "lanternworks: run record not written: %s: %s\n", path.c_str(), e.what());
  }
}
