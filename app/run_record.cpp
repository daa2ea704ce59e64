/*
 * Turns what a run has done into one JSON file. CurrentRunRecord copies the outcome held behind
 * the lw functions into a RunRecord, RunRecordJson renders that value, and WriteRunRecord saves
 * the text in the log folder. The JSON depends on the RunRecord alone, so a later failure shows up
 * only in a new snapshot. File and folder names are both built by RunFolderName, so a record and
 * its folder match by name.
 */
#include "app/run_record.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <exception>

#include "base/home_paths.h"
#include "base/json_text.h"
#include "base/log_redaction.h"
#include "base/standard_error.h"
#include "base/text_file.h"
#include "base/utf_text.h"

namespace {

using Clock = std::chrono::system_clock;

std::tm LocalTime(Clock::time_point t) {
  const std::time_t seconds = Clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&seconds, &tm);
  return tm;
}

// The remainder is the part of the second: 1765850072123 ms since 1970 gives 123. It would be
// negative for a time before 1970.
int Milliseconds(Clock::time_point t) {
  return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count() % 1000);
}

// strftime leaves the buffer undefined when the text does not fit; the longest format used here
// needs 19 characters with a four-digit year.
std::string Formatted(Clock::time_point t, const char* format) {
  const std::tm tm = LocalTime(t);
  char text[64];
  std::strftime(text, sizeof text, format, &tm);
  return text;
}

// Every text of the record is masked as the log is: a failure's message
// quotes URLs and script, which may hold a secret's value.
std::string Text(const std::string& text) { return Utf8WithEscapedBytes(lw::Redacted(text)); }

Json TextList(const std::vector<std::string>& items) {
  Json list = Json::array();
  for (const std::string& item : items) list.push_back(Text(item));
  return list;
}

Json FailureJson(const lw::Failure& f) {
  return {{"place", Text(f.place)}, {"message", Text(f.message)}, {"status", static_cast<int>(f.kind)}};
}

Json ScriptJson(const lw::ScriptRun& s) {
  Json script = {{"file", Text(s.file)}};
  if (!s.run_id.empty()) script["run_id"] = Text(s.run_id);
  script["steps_run"] = s.steps_run;
  if (!s.replaced_at.empty()) script["replaced_at"] = Text(s.replaced_at);
  return script;
}

Json StepJson(const lw::StepEntry& e) {
  Json step = {{"number", e.number}, {"file", Text(e.file)}, {"line", e.line}, {"kind", e.kind}, {"text", Text(e.text)}};
  // A negative start means the step has no times: both keys are left out together.
  if (e.start_ms >= 0) {
    step["start_ms"] = e.start_ms;
    step["duration_ms"] = e.duration_ms;
  }
  step["outcome"] = lw::StepOutcomeName(e.outcome);
  if (!e.url.empty()) step["url"] = Text(e.url);
  if (!e.error.empty()) step["error"] = Text(e.error);
  if (!e.screenshot.empty()) step["screenshot"] = Text(e.screenshot);
  return step;
}

Json EvidenceJson(const lw::EvidenceEntry& e) {
  Json evidence = {{"name", Text(e.name)}, {"place", Text(e.place)}, {"message", Text(e.message)}};
  // Step 0 stands for no step and leaves the key out; URL, title and both lists are written even
  // when empty.
  if (e.step) evidence["step"] = e.step;
  evidence["url"] = Text(e.url);
  evidence["title"] = Text(e.title);
  if (!e.screenshot.empty()) evidence["screenshot"] = Text(e.screenshot);
  if (!e.html.empty()) evidence["html"] = Text(e.html);
  evidence["console"] = TextList(e.console);
  evidence["failed_requests"] = TextList(e.failed_requests);
  if (!e.missing.empty()) evidence["missing"] = Text(e.missing);
  return evidence;
}

std::string HostName() {
  char name[256] = {};
  // One byte less than the zeroed buffer is offered, so a name cut short still ends in a zero
  // byte.
  if (::gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

}  // namespace

std::string RecordTime(Clock::time_point t) {
  char ms[8];
  std::snprintf(ms, sizeof ms, ".%03d", Milliseconds(t));
  return Formatted(t, "%Y-%m-%dT%H:%M:%S") + ms + Formatted(t, "%z");
}

// The end time is the moment of this call, so the second snapshot RunReport::say takes after a
// failed junit.xml ends later.
RunRecord CurrentRunRecord(Clock::time_point started, int exitStatus, const std::string& home, long long jobId) {
  RunRecord record{.started = started,
                   .ended = Clock::now(),
                   .exit_status = exitStatus,
                   .steps_run = lw::StepsRun(),
                   .failures = lw::Failures(),
                   .files_written = lw::FilesWritten(),
                   .scripts = lw::Scripts(),
                   .steps = lw::StepEntries(),
                   .evidence = lw::Evidence(),
                   .folder = RunFolderPath(home, started, jobId),
                   .home = home,
                   .host_name = HostName(),
                   .pid = ::getpid(),
                   .job_id = jobId};
  return record;
}

std::string RunRecordJson(const RunRecord& r) {
  // Both times come from the system clock, so setting the clock during a run changes the duration.
  // It is rounded to milliseconds: 12.34567 s becomes 12.346.
  const double seconds = std::chrono::duration<double>(r.ended - r.started).count();
  Json record = {{"started", RecordTime(r.started)},
                 {"ended", RecordTime(r.ended)},
                 {"duration_s", std::round(seconds * 1000) / 1000},
                 {"exit_status", r.exit_status},
                 {"steps_run", r.steps_run}};
  // Json::array() makes an empty list come out as [] and not null. Scripts and evidence, unlike
  // failures, files and steps, are left out when empty.
  Json failures = Json::array();
  for (const lw::Failure& f : r.failures) failures.push_back(FailureJson(f));
  record["failures"] = std::move(failures);
  record["files_written"] = TextList(r.files_written);
  if (!r.scripts.empty()) {
    Json scripts = Json::array();
    for (const lw::ScriptRun& s : r.scripts) scripts.push_back(ScriptJson(s));
    record["scripts"] = std::move(scripts);
  }
  Json steps = Json::array();
  for (const lw::StepEntry& e : r.steps) steps.push_back(StepJson(e));
  record["steps"] = std::move(steps);
  if (!r.evidence.empty()) {
    Json evidence = Json::array();
    for (const lw::EvidenceEntry& e : r.evidence) evidence.push_back(EvidenceJson(e));
    record["evidence"] = std::move(evidence);
  }
  record["folder"] = Text(r.folder);
  record["home"] = Text(r.home);
  record["pid"] = r.pid;
  if (r.job_id) record["job"] = r.job_id;
  return record.dump(2) + "\n";
}

// Zero-padded fields from year down to millisecond let names sort by local start time, which the
// run index uses for its order. The job id keeps apart jobs started in the same millisecond.
std::string RunFolderName(Clock::time_point started, long long jobId) {
  char ms[8];
  std::snprintf(ms, sizeof ms, "-%03d", Milliseconds(started));
  const std::string job = jobId ? "-job-" + std::to_string(jobId) : "";
  return Formatted(started, "%Y%m%d-%H%M%S") + ms + job;
}

std::string RunFolderPath(const std::string& home, Clock::time_point started, long long jobId) {
  return HomePaths::at(home).log + "runs/" + RunFolderName(started, jobId) + "/";
}

std::string RunRecordFileName(Clock::time_point started, long long jobId) {
  return "run-" + RunFolderName(started, jobId) + ".json";
}

// The JSON is built inside the try too, so an exception there also becomes one line and the caller
// goes on to the pages and summary.
void WriteRunRecord(const std::string& logDir, const RunRecord& record) {
  const std::string path = logDir + RunRecordFileName(record.started, record.job_id);
  try {
    WriteFileAtomically(path, RunRecordJson(record));
  } catch (const std::exception& e) {
    lw::WriteStandardErrorLine("lanternworks: run record not written: " + path + ": " + e.what());
  }
}
