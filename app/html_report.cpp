/*
 * Turns one finished RunRecord into a single HTML page, held in a string and returned to the
 * caller; nothing here reads or writes a file. RunReportHtml builds the page top to bottom: an
 * outcome heading, a table of facts, the steps, the failures with their evidence, and the files
 * written. Each section comes from a helper that takes the record, or a part of it, and returns
 * finished markup. The helpers share no state, but sections depend on each other through step
 * anchors and through the class names in the style sheet.
 */
#include "app/html_report.h"

#include <cstdio>
#include <filesystem>
#include <optional>
#include <vector>

#include "app/html_text.h"

namespace {

// The class names are a contract with the markup below: row-failed, interrupted, running and
// skipped are matched against names that StepRow takes from StepOutcomeName, so renaming an
// outcome there silently loses its colour here.
constexpr const char* kStyle =
    "h1{margin:0 0 .6em;padding:.4em .7em;border-radius:6px;color:#fff}"
    "h1.ok{background:#1a7f37;color:#fff}h1.failed{background:#cf222e;color:#fff}"
    "td.text,td.url,td.error{word-break:break-all;max-width:30em}"
    "tr.row-failed td{background:#ffebe9}.outcome{font-weight:600}"
    ".interrupted,.running{color:#9a6700}.skipped{color:#57606a}"
    "img.shot{max-width:480px;max-height:320px;border:1px solid #d0d7de}"
    "img.thumb{max-width:160px;max-height:100px;border:1px solid #d0d7de;display:block}"
    ".failure{border-left:4px solid #cf222e;padding:.2em 1em;margin:0 0 1.2em}"
    "pre{background:#f6f8fa;padding:.5em;white-space:pre-wrap;word-break:break-all}"
    "dt{font-weight:600}dd{margin:0 0 .4em 1.2em}";

// snprintf cuts off what does not fit the buffer and still terminates it, so a huge value is
// shortened, not overrun. 1.5 gives "1.500 s".
std::string Seconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f s", seconds);
  return text;
}

// Puts `html` in as it stands, so callers pass free text through HtmlText first; numbers and
// markup built here go in directly.
std::string Cell(const std::string& html, const char* cls = nullptr) {
  return std::string("<td") + (cls ? std::string(" class=\"") + cls + "\"" : "") + ">" + html + "</td>";
}

// A picture that opens in full when clicked; "" when the name cannot be linked.
std::string Thumbnail(const std::string& relative, const char* cls, const std::string& alt) {
  const std::string link = HtmlLinkPath(relative);
  if (link.empty()) return "";
  return "<a href=\"" + link + "\"><img class=\"" + cls + "\" src=\"" + link + "\" alt=\"" + HtmlText(alt) + "\"></a>";
}

// Statuses above 128 follow the shell convention of 128 plus the signal number: 137 reads "ended
// by signal 9". 128 itself, and a negative status, read "failed".
std::string OutcomeText(int status) {
  if (status == 0) return "ok";
  if (status > 128) return "ended by signal " + std::to_string(status - 128);
  return "failed";
}

std::string ScriptsHtml(const std::vector<lw::ScriptRun>& scripts) {
  if (scripts.empty()) return "none";
  std::string html;
  for (const lw::ScriptRun& s : scripts) {
    // Works as a separator test because each entry adds text, so `html` is empty only before the
    // first script.
    if (!html.empty()) html += "<br>";
    html += HtmlText(s.file) + " (" + std::to_string(s.steps_run) + (s.steps_run == 1 ? " step" : " steps");
    if (!s.run_id.empty()) html += ", started by request " + HtmlText(s.run_id);
    if (!s.replaced_at.empty()) html += ", replaced at " + HtmlText(s.replaced_at);
    html += ")";
  }
  return html;
}

std::string FactsHtml(const RunRecord& r) {
  const auto row = [](const char* name, const std::string& html) {
    return std::string("<tr><th>") + name + "</th><td>" + html + "</td></tr>";
  };
  std::string html = "<table class=\"facts\">";
  // A job id of 0 means the run was no queue job, and the row is left out; a pid of 0 is dropped
  // from the Host row in the same way.
  if (r.job_id) html += row("Job", std::to_string(r.job_id));
  html += row("Command files", ScriptsHtml(r.scripts));
  html += row("Started", HtmlText(RecordTime(r.started)));
  html += row("Duration", Seconds(std::chrono::duration<double>(r.ended - r.started).count()));
  html += row("Steps run", std::to_string(r.steps_run));
  html += row("Host", HtmlText(r.host_name) + (r.pid ? ", pid " + std::to_string(r.pid) : ""));
  html += row("Home", HtmlText(r.home));
  return html + "</table>";
}

std::string StepRow(const lw::StepEntry& s) {
  const std::string outcome = lw::StepOutcomeName(s.outcome);
  // The id is the target of the "#step-N" link that EvidenceHtml writes, so the two spellings must
  // change together.
  std::string html = "<tr id=\"step-" + std::to_string(s.number) + "\" class=\"row-" + outcome + "\">";
  html += Cell(std::to_string(s.number), "num");
  html += Cell(HtmlText(s.place()));
  html += Cell(HtmlText(s.kind));
  html += Cell(HtmlText(s.text), "text");
  // A negative start_ms marks a step without a start time: both time cells stay blank, but are
  // still written to keep the columns aligned. A start_ms of 1500 shows as "+1.500 s".
  html += Cell(s.start_ms < 0 ? "" : "+" + Seconds(s.start_ms / 1000.0), "num");
  html += Cell(s.start_ms < 0 ? "" : Seconds(s.duration_ms / 1000.0), "num");
  html += Cell("<span class=\"outcome " + outcome + "\">" + outcome + "</span>");
  html += Cell(HtmlText(s.url), "url");
  std::string error = HtmlText(s.error);
  if (!s.screenshot.empty()) error += Thumbnail(s.screenshot, "thumb", "the page after step " + std::to_string(s.number));
  return html + Cell(error, "error") + "</tr>";
}

std::string StepsHtml(const std::vector<lw::StepEntry>& steps) {
  if (steps.empty()) return "<p>No step was recorded.</p>";
  std::string html =
      "<table class=\"steps\"><thead><tr><th>#</th><th>Place</th><th>Kind</th><th>Text</th><th>Start</th>"
      "<th>Duration</th><th>Outcome</th><th>URL</th><th>Error</th></tr></thead><tbody>";
  for (const lw::StepEntry& s : steps) html += StepRow(s);
  return html + "</tbody></table>";
}

std::string Headline(const std::string& place, const std::string& message) {
  // Place and message are joined before HtmlText, so callers hand over both raw.
  return HtmlText(place.empty() ? message : place + ": " + message);
}

std::string EvidenceHtml(const lw::EvidenceEntry& e) {
  std::string html;
  if (!e.screenshot.empty()) html += Thumbnail(e.screenshot, "shot", "the page when " + e.place + " failed");
  html += "<dl>";
  // Step 0 stands for evidence tied to no step, which gets no link.
  if (e.step) html += "<dt>Step</dt><dd><a href=\"#step-" + std::to_string(e.step) + "\">" + std::to_string(e.step) + "</a></dd>";
  if (!e.url.empty()) html += "<dt>URL</dt><dd>" + HtmlText(e.url) + "</dd>";
  if (!e.title.empty()) html += "<dt>Title</dt><dd>" + HtmlText(e.title) + "</dd>";
  if (const std::string link = HtmlLinkPath(e.html); !e.html.empty() && !link.empty())
    html += "<dt>Saved page</dt><dd><a href=\"" + link + "\">" + HtmlText(e.html) + "</a></dd>";
  if (!e.console.empty()) {
    html += "<dt>Console (last lines)</dt><dd><pre>";
    for (const std::string& line : e.console) html += HtmlText(line) + "\n";
    html += "</pre></dd>";
  }
  if (!e.failed_requests.empty()) {
    html += "<dt>Failed requests</dt><dd><ul>";
    for (const std::string& request : e.failed_requests) html += "<li>" + HtmlText(request) + "</li>";
    html += "</ul></dd>";
  }
  if (!e.missing.empty()) html += "<dt>Not taken</dt><dd>" + HtmlText(e.missing) + "</dd>";
  return html + "</dl>";
}

std::string FailuresHtml(const RunRecord& r) {
  if (r.failures.empty() && r.evidence.empty()) return "<p>None.</p>";
  // Evidence is matched to its failure by what was reported; a failure that
  // has none (taken before evidence existed, or not taken) is still listed.
  std::vector<bool> used(r.evidence.size(), false);
  // Finds the first unused evidence entry with the same place and message, and claims it. If the
  // same failure is reported twice with two entries, the first failure gets the first entry and
  // the second gets the other, instead of both showing one picture. The returned pointer refers
  // into r.evidence, which stays unchanged here.
  const auto evidenceOf = [&](const lw::Failure& f) -> const lw::EvidenceEntry* {
    for (std::size_t i = 0; i < r.evidence.size(); ++i)
      if (!used[i] && r.evidence[i].place == f.place && r.evidence[i].message == f.message) {
        used[i] = true;
        return &r.evidence[i];
      }
    return nullptr;
  };
  std::string html;
  // This loop must finish before the one below it, which takes whatever is still unmarked in
  // `used` to be evidence of a failure taken back.
  for (const lw::Failure& f : r.failures) {
    html += "<div class=\"failure\"><h3>" + Headline(f.place, f.message) + "</h3>";
    if (const lw::EvidenceEntry* e = evidenceOf(f)) html += EvidenceHtml(*e);
    html += "</div>";
  }
  // Evidence of a failure taken back later (the work ran again and passed)
  // still shows what the page looked like then.
  for (std::size_t i = 0; i < r.evidence.size(); ++i)
    if (!used[i])
      html += "<div class=\"failure\"><h3>" + Headline(r.evidence[i].place, r.evidence[i].message) +
              " (taken back)</h3>" + EvidenceHtml(r.evidence[i]) + "</div>";
  return html;
}

// The path from the run's folder to `path`, when `path` lies under the home.
std::optional<std::string> RelativeToReport(const RunRecord& r, const std::string& path) {
  namespace fs = std::filesystem;
  if (r.home.empty() || r.folder.empty()) return std::nullopt;
  // Folds "." and ".." before the prefix test, so "/h/../etc/x" is tested as "/etc/x" and does not
  // pass for home "/h". This works on the text alone: the file need not exist, and symbolic links
  // are not followed.
  const std::string normal = fs::path(path).lexically_normal().string();
  if (!normal.starts_with(r.home)) return std::nullopt;
  std::string folder = r.folder;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  // With folder "/h/runs/5" and path "/h/out/a.txt" the result is "../../out/a.txt", so links hold
  // for a report opened from the run's folder.
  return fs::path(normal).lexically_relative(fs::path(folder)).string();
}

bool IsPng(const std::string& path) {
  if (path.size() < 4) return false;
  std::string ext = path.substr(path.size() - 4);
  // Lowers ASCII letters by hand, independent of the locale, so "SHOT.PNG" counts as well.
  for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return ext == ".png";
}

std::string FilesHtml(const RunRecord& r) {
  if (r.files_written.empty()) return "<p>None.</p>";
  std::string html = "<ul class=\"files\">";
  for (const std::string& path : r.files_written) {
    html += "<li>";
    const std::optional<std::string> relative = RelativeToReport(r, path);
    const std::string link = relative ? HtmlLinkPath(*relative) : "";
    if (link.empty()) html += HtmlText(path);
    else html += "<a href=\"" + link + "\">" + HtmlText(path) + "</a>";
    // A non-empty link implies that `relative` holds a value, which makes the dereference valid.
    if (!link.empty() && IsPng(path)) html += Thumbnail(*relative, "thumb", path);
    html += "</li>";
  }
  return html + "</ul>";
}

}  // namespace

std::string RunReportHtml(const RunRecord& r) {
  const std::string outcome = OutcomeText(r.exit_status);
  // The exit status alone decides the heading; a run that ends with 0 reads "ok" even when
  // failures are listed further down.
  const std::string cls = r.exit_status == 0 ? "ok" : "failed";
  const std::string what = r.job_id ? "job " + std::to_string(r.job_id) : "run";
  std::string html = HtmlPageStart("Lanternworks " + what + " " + HtmlText(RecordTime(r.started)) + ": " + outcome, kStyle);
  html += "<h1 class=\"" + cls + "\">" + outcome + ", exit status " + std::to_string(r.exit_status) + "</h1>\n";
  html += FactsHtml(r) + "\n";
  html += "<h2>Steps</h2>\n" + StepsHtml(r.steps) + "\n";
  html += "<h2>Failures</h2>\n" + FailuresHtml(r) + "\n";
  html += "<h2>Files written</h2>\n" + FilesHtml(r) + "\n";
  return html + "</body></html>\n";
}
