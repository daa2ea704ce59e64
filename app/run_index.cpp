/*
 * Builds an HTML list of past runs from the JSON records in the log folder. ReadRunIndex picks
 * record files by name, sorts them newest first and has ReadRecord turn them into rows until the
 * limit is met; RunIndexHtml then lays those rows out as a table. Nothing is cached, so each read
 * shows the folder as it is at that moment.
 */
#include "app/run_index.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <system_error>

#include "app/html_text.h"
#include "base/json_text.h"
#include "base/text_file.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kRecordPrefix = "run-";
constexpr const char* kRecordSuffix = ".json";

std::optional<IndexedRun> ReadRecord(const std::string& logDir, const std::string& name) {
  std::string text;
  try {
    text = ReadFileBytes(logDir + name);
  } catch (const std::exception&) {
    return std::nullopt;  // unreadable: one run fewer in the list, never a failed run
  }
  const std::optional<Json> json = ParseJson(text);
  if (!json || !json->is_object()) return std::nullopt;
  IndexedRun run;
  // Cuts off the prefix (4 characters) and the suffix (5): "run-A7.json" has 11, so 2 are kept
  // from position 4, "A7". A name shorter than 9 would make the length wrap around; the caller's
  // size check rules that out.
  run.folder = name.substr(4, name.size() - 4 - 5);
  run.started = MemberText(*json, "started");
  if (const auto d = json->find("duration_s"); d != json->end() && d->is_number()) run.duration_s = d->get<double>();
  if (const auto s = json->find("exit_status"); s != json->end()) run.exit_status = JsonInt(*s, 0);
  if (const auto s = json->find("steps_run"); s != json->end()) run.steps_run = JsonInt(*s, 0);
  if (const auto f = json->find("failures"); f != json->end() && f->is_array()) run.failures = static_cast<int>(f->size());
  if (const auto j = json->find("job"); j != json->end() && j->is_number_integer()) run.job_id = j->get<long long>();
  std::error_code ec;
  // With the error code overload a failed lookup counts as no report instead of throwing.
  run.has_report = fs::is_regular_file(logDir + "runs/" + run.folder + "/report.html", ec);
  return run;
}

}  // namespace

std::vector<IndexedRun> ReadRunIndex(const std::string& logDir, std::size_t limit) {
  std::vector<std::string> names;
  std::error_code ec;
  // A missing log folder gives an empty list, and an error midway ends the scan with the names
  // found so far.
  for (fs::directory_iterator it(logDir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    // More than 9 characters means something stands between prefix and suffix; "run-.json" is
    // refused.
    if (name.size() > 9 && name.starts_with(kRecordPrefix) && name.ends_with(kRecordSuffix))
      names.push_back(std::move(name));
  }
  // The names begin with the start time, so they sort as the runs began.
  std::sort(names.begin(), names.end(), std::greater<>());
  std::vector<IndexedRun> runs;
  for (const std::string& name : names) {
    // Counts rows rather than names, so an unreadable record does not use up a place.
    if (runs.size() >= limit) break;
    if (std::optional<IndexedRun> run = ReadRecord(logDir, name)) runs.push_back(std::move(*run));
  }
  return runs;
}

std::string RunIndexHtml(const std::vector<IndexedRun>& runs) {
  std::string html = HtmlPageStart("Lanternworks runs", "td.ok,td.failed{font-weight:600}") + "<h1>Lanternworks runs</h1>\n";
  if (runs.empty()) return html + "<p>No run records.</p>\n</body></html>\n";
  html += "<table><thead><tr><th>Started</th><th>Outcome</th><th>Exit status</th><th>Duration</th><th>Steps</th>"
          "<th>Failures</th><th>Job</th><th>Report</th></tr></thead><tbody>\n";
  for (const IndexedRun& run : runs) {
    const bool ok = run.exit_status == 0;
    char duration[32];
    std::snprintf(duration, sizeof duration, "%.1f s", run.duration_s);
    html += "<tr><td>" + HtmlText(run.started) + "</td><td class=\"" + (ok ? "ok\">ok" : "failed\">failed") +
            "</td><td class=\"num\">" + std::to_string(run.exit_status) + "</td><td class=\"num\">" + duration +
            "</td><td class=\"num\">" + std::to_string(run.steps_run) + "</td><td class=\"num\">" +
            std::to_string(run.failures) + "</td><td class=\"num\">" + (run.job_id ? std::to_string(run.job_id) : "") +
            "</td><td>";
    // Relative to the folder that holds the run folders, so the page must be served from there.
    if (const std::string link = HtmlLinkPath(run.folder + "/report.html"); run.has_report && !link.empty())
      html += "<a href=\"" + link + "\">report</a>";
    html += "</td></tr>\n";
  }
  return html + "</tbody></table>\n</body></html>\n";
}
