/*
 * Turns a RunRecord into JUnit XML and writes it to disk. Suites sorts the steps into test cases
 * by command file and adds the failures that no step shows; JUnitXml then totals the result for
 * the root element and again for each suite, and AppendCase prints the cases. Cases and suites
 * carry raw text, and HtmlText is applied only as the XML is put together, so nothing is escaped
 * twice. Only WriteJUnit touches the file system.
 */
#include "app/junit_report.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <exception>
#include <filesystem>
#include <set>
#include <vector>

#include "app/html_text.h"
#include "base/text_file.h"

namespace {

// Three decimals keep every millisecond: 1234 gives "1.234".
std::string Seconds(long long ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", static_cast<double>(ms) / 1000.0);
  return text;
}

// Local time in whole seconds, with no zone offset. localtime_r fills the caller's own struct, so
// no static buffer is shared between threads.
std::string Timestamp(std::chrono::system_clock::time_point t) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&seconds, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
  return text;
}

struct Case {
  std::string name, classname;
  long long ms = 0;
  // One of: a failure (message and body), a skip (message), or neither.
  bool failed = false, skipped = false;
  // message becomes an attribute, body the text of the failure element; a skipped case leaves body
  // empty.
  std::string message, body;
};

struct Suite {
  std::string name;
  std::vector<Case> cases;
};

// Looks only at entries after `at`, and one with a negative start_ms does not count. If step 2 was
// interrupted and step 5 has the same place with start_ms 1200, the answer for 2 is true.
bool RanAgainLater(const RunRecord& r, std::size_t at) {
  for (std::size_t i = at + 1; i < r.steps.size(); ++i)
    if (r.steps[i].place() == r.steps[at].place() && r.steps[i].start_ms >= 0) return true;
  return false;
}

Case StepCase(const RunRecord& r, std::size_t at) {
  const lw::StepEntry& e = r.steps[at];
  const std::string place = e.place().empty() ? "step " + std::to_string(e.number) : e.place();
  Case c;
  c.name = place + " " + e.kind + " " + e.text;
  c.classname = e.file.empty() ? "steps" : e.file;
  c.ms = e.duration_ms;
  switch (e.outcome) {
    case lw::StepOutcome::kFailed:
      c.failed = true;
      c.message = e.error;
      c.body = place + ": " + e.error + (e.url.empty() ? "" : "\npage: " + e.url);
      break;
    case lw::StepOutcome::kSkipped:
      c.skipped = true;
      c.message = "another script replaced this one before the step ended";
      break;
    // A step still marked running when the record was taken is shown like an interrupted one:
    // skipped, not failed.
    case lw::StepOutcome::kInterrupted:
    case lw::StepOutcome::kRunning:
      c.skipped = true;
      c.message = RanAgainLater(r, at) ? "interrupted: the browser was lost and the step ran again"
                                       : "interrupted: the run ended during this step";
      break;
    case lw::StepOutcome::kOk: break;
  }
  return c;
}

std::vector<Suite> Suites(const RunRecord& r) {
  std::vector<Suite> suites;
  std::set<std::string> shown;  // failure messages a step shows already
  for (std::size_t i = 0; i < r.steps.size(); ++i) {
    Case c = StepCase(r, i);
    if (c.failed) shown.insert(r.steps[i].error);
    // A linear search keeps the suites in the order their files first appear, and a file that
    // comes back later joins its earlier suite.
    auto suite = std::find_if(suites.begin(), suites.end(), [&](const Suite& s) { return s.name == c.classname; });
    // insert may move the vector's storage, so the iterator is taken anew from its result.
    if (suite == suites.end()) suite = suites.insert(suites.end(), Suite{c.classname, {}});
    suite->cases.push_back(std::move(c));
  }
  Suite run{"run", {}};
  for (const lw::Failure& f : r.failures) {
    // The match is on the message text alone; the place is not compared.
    if (shown.count(f.message)) continue;
    const std::string where = f.place.empty() ? "run" : f.place;
    // The values follow the order of Case's fields: name, classname, ms, failed, skipped, message,
    // body. Reordering the struct means changing this and the push below.
    run.cases.push_back({where, "run", 0, true, false, f.message, where + ": " + f.message});
  }
  // Guarantees a red case for a non-zero exit status that came with no recorded failure: status 3
  // alone gives one case saying so. A non-empty `shown` means some step has already failed.
  if (r.exit_status != 0 && run.cases.empty() && shown.empty()) {
    const std::string why = "the run ended with exit status " + std::to_string(r.exit_status);
    run.cases.push_back({"run", "run", 0, true, false, why, why});
  }
  if (!run.cases.empty()) suites.push_back(std::move(run));
  return suites;
}

struct Counts {
  std::size_t tests = 0, failures = 0, skipped = 0;
  long long ms = 0;
};

Counts CountOf(const Suite& s) {
  Counts n;
  for (const Case& c : s.cases) {
    ++n.tests;
    n.failures += c.failed;
    n.skipped += c.skipped;
    n.ms += c.ms;
  }
  return n;
}

// The time is passed apart from the counts because a suite reports the sum of its cases, while the
// root reports the run's wall time.
std::string CountAttributes(const Counts& n, long long ms) {
  return " tests=\"" + std::to_string(n.tests) + "\" failures=\"" + std::to_string(n.failures) +
         "\" errors=\"0\" skipped=\"" + std::to_string(n.skipped) + "\" time=\"" + Seconds(ms) + "\"";
}

void AppendCase(std::string& xml, const Case& c) {
  xml += "    <testcase name=\"" + HtmlText(c.name) + "\" classname=\"" + HtmlText(c.classname) + "\" time=\"" +
         Seconds(c.ms) + "\"";
  if (c.failed) {
    xml += ">\n      <failure message=\"" + HtmlText(c.message) + "\" type=\"failure\">" + HtmlText(c.body) +
           "</failure>\n    </testcase>\n";
  } else if (c.skipped) {
    xml += ">\n      <skipped message=\"" + HtmlText(c.message) + "\"/>\n    </testcase>\n";
  } else {
    xml += "/>\n";
  }
}

}  // namespace

std::string JUnitXml(const RunRecord& r) {
  const std::vector<Suite> suites = Suites(r);
  Counts all;
  for (const Suite& s : suites) {
    const Counts n = CountOf(s);
    all.tests += n.tests;
    all.failures += n.failures;
    all.skipped += n.skipped;
  }
  // Wall time from start to end, so it includes the gaps between steps and may exceed the sum of
  // the suites.
  const long long runMs = std::chrono::duration_cast<std::chrono::milliseconds>(r.ended - r.started).count();
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"lanternworks\"" +
                    CountAttributes(all, runMs) + ">\n";
  // host is escaped here, once for all suites; passing it through HtmlText again would turn
  // "&amp;" into "&amp;amp;".
  const std::string stamp = Timestamp(r.started), host = HtmlText(r.host_name.empty() ? "localhost" : r.host_name);
  for (const Suite& s : suites) {
    const Counts n = CountOf(s);
    xml += "  <testsuite name=\"" + HtmlText(s.name) + "\"" + CountAttributes(n, n.ms) + " timestamp=\"" + stamp +
           "\" hostname=\"" + host + "\">\n";
    xml += "    <properties>\n      <property name=\"exit_status\" value=\"" + std::to_string(r.exit_status) +
           "\"/>\n      <property name=\"home\" value=\"" + HtmlText(r.home) + "\"/>\n    </properties>\n";
    for (const Case& c : s.cases) AppendCase(xml, c);
    xml += "  </testsuite>\n";
  }
  return xml + "</testsuites>\n";
}

std::string WriteJUnit(const RunRecord& record, const std::string& copy) {
  std::string problems;
  const std::string xml = JUnitXml(record);
  // Each write catches its own exception, so a failure in the run's folder does not keep the copy
  // from being written. Two problems are joined with "; ".
  const auto write = [&](const std::string& path) {
    try {
      WriteFileAtomically(path, xml);
    } catch (const std::exception& e) {
      problems += (problems.empty() ? "" : "; ") + path + ": " + e.what();
    }
  };
  // The error code only keeps create_directories from throwing; its value is not reported.
  std::error_code ec;
  std::filesystem::create_directories(record.folder, ec);
  write(record.folder + "junit.xml");
  if (!copy.empty()) write(copy);
  return problems;
}
