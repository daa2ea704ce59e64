// report.html is opened by a person in a browser: whatever a page, a step
// or a path holds must show as text, no secret may show, and the pictures
// and files it links must be found from where the report lies.
#include "app/html_report.h"

#include <gtest/gtest.h>

#include <string>

#include "base/log_redaction.h"
#include "base/utf_text.h"
#include "support/run_record_fixture.h"

namespace {

using Clock = std::chrono::system_clock;

// Plain substring search over the whole page, so a match says that the text is there but not in
// which section.
bool Has(const std::string& html, const std::string& part) { return html.find(part) != std::string::npos; }

// The run's home is /srv/lw/, and the expected links are worked out from that. The tests rely on
// the record's shape: steps[1] is the failed step, shown as row step-2, and failures[0] and
// scripts[0] exist.
RunRecord FailedRun() {
  return lwtest::FailedRunRecord("/srv/lw/", Clock::time_point(std::chrono::milliseconds(1781234567890)),
                                 "http://127.0.0.1/a", "boom()",
                                 "script line failed: ReferenceError: boom is not defined");
}

TEST(HtmlReport, HostileTextShowsAsTextAndTheOutcomeLeadsInColour) {
  RunRecord r = FailedRun();
  // The bytes 0xff and 0xfe never occur in UTF-8, so each must come out as four visible
  // characters, such as \xff. The tag and the quotes around it must turn into entities in the same
  // pass.
  r.steps[1].text = "document.body.innerHTML = '<script>alert(\"x\")</script>' + '\xff\xfe'";
  r.steps[1].error = "script line failed: <img src=x onerror=alert(1)> \"quoted\" & 'single'";
  r.failures[0].message = r.steps[1].error;
  // 0xC0 0xAF is an overlong form of the slash and not valid UTF-8, so both bytes are escaped. The
  // closing tag in the name would end the table cell early if it were passed on raw.
  r.scripts[0].file = "j\xc0\xafob</td>.txt";
  const std::string html = RunReportHtml(r);
  // ValidUtf8 changes only what is not UTF-8, so a page that comes back unchanged had nothing left
  // to escape.
  EXPECT_EQ(ValidUtf8(html), html) << "every byte that is not UTF-8 is escaped";
  EXPECT_FALSE(Has(html, "<script")) << "the page has no script of its own, and none of the run's";
  EXPECT_FALSE(Has(html, "<img src=x"));
  EXPECT_FALSE(Has(html, "ob</td>"));
  EXPECT_TRUE(Has(html, "&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt;&#39; + &#39;\\xff\\xfe")) << html;
  EXPECT_TRUE(Has(html, "&lt;img src=x onerror=alert(1)&gt; &quot;quoted&quot; &amp; &#39;single&#39;"));
  EXPECT_TRUE(Has(html, "j\\xc0\\xafob&lt;/td&gt;.txt"));
  EXPECT_TRUE(Has(html, "<h1 class=\"failed\">failed, exit status 4</h1>")) << html;
  EXPECT_TRUE(Has(html, "<tr id=\"step-2\" class=\"row-failed\">"));
  EXPECT_TRUE(Has(html, "<span class=\"outcome failed\">failed</span>"));

  RunRecord ok = FailedRun();
  // The heading's class and word follow the exit status: 4 gave failed above, 0 gives ok here.
  ok.exit_status = 0;
  ok.failures.clear();
  ok.steps.pop_back();
  EXPECT_TRUE(Has(RunReportHtml(ok), "<h1 class=\"ok\">ok, exit status 0</h1>"));
}

TEST(HtmlReport, ASecretValueShowsNowhereNotEvenInALink) {
  const std::string secret = "Zq7-secret-Passw0rd";
  // Hidden values are kept outside the record, so the secret has to be registered before the
  // report is made.
  lw::HideValue(secret);
  RunRecord r = FailedRun();
  r.steps[0].url = "http://127.0.0.1/login?pass=" + secret;
  r.failures[0].message = "navigation failed: HTTP status 404: http://127.0.0.1/login?pass=" + secret;
  r.files_written = {"/srv/lw/out/" + secret + ".png"};
  lw::EvidenceEntry e;
  e.name = "failure-1";
  e.place = "cmd.txt:2";
  e.message = r.failures[0].message;
  e.title = "Welcome " + secret;
  e.console = {"token " + secret};
  r.evidence = {e};
  const std::string html = RunReportHtml(r);
  // Forgotten as soon as the page is built, so that the value does not stay hidden for tests that
  // run later in this process.
  lw::ForgetHiddenValues();
  // Searching for the first three characters also catches a secret that was cut short or only
  // partly masked.
  EXPECT_FALSE(Has(html, "Zq7")) << html;
  // The secret has 19 characters. Its placeholder goes through the HTML escaping too, so its angle
  // brackets show as entities.
  EXPECT_TRUE(Has(html, "login?pass=&lt;19 chars&gt;")) << html;
  EXPECT_FALSE(Has(html, "href=\"../../../out/")) << "a path holding the value is not linked";
}

// The report lies in log/runs/<name>/: its evidence is beside it, and the
// files the run wrote under the home are reached from there.
TEST(HtmlReport, PicturesAndFilesAreLinkedRelativeToTheReport) {
  RunRecord r = FailedRun();
  r.steps[0].screenshot = "step-1.png";
  // One path per rule: a blank and a # must be percent-encoded, since a raw # would start a
  // fragment; out/../out must fold to out; and /tmp lies outside the home.
  r.files_written = {"/srv/lw/out/a b#1.png", "/srv/lw/out/../out/data.csv", "/tmp/elsewhere.png"};
  r.failures.push_back({lw::ExitStatus::kRunHadFailures, "include/x.js", "include not found: include/x.js"});
  lw::EvidenceEntry e;
  e.name = "failure-1";
  e.place = "cmd.txt:2";
  e.message = r.failures[0].message;
  // Steps are counted from 1 here, so 2 means steps[1] and links to the row with the id step-2.
  e.step = 2;
  e.url = "http://127.0.0.1/a";
  e.title = "Page A";
  e.screenshot = "failure-1.png";
  e.html = "failure-1.html";
  e.console = {"first line", "last line"};
  e.failed_requests = {"404 http://127.0.0.1/x.js"};
  r.evidence = {e};
  const std::string html = RunReportHtml(r);
  EXPECT_TRUE(Has(html, "<a href=\"failure-1.png\"><img class=\"shot\" src=\"failure-1.png\"")) << html;
  EXPECT_TRUE(Has(html, "<a href=\"failure-1.html\">failure-1.html</a>"));
  EXPECT_TRUE(Has(html, "<a href=\"#step-2\">2</a>"));
  EXPECT_TRUE(Has(html, "first line\nlast line\n"));
  EXPECT_TRUE(Has(html, "<li>404 http://127.0.0.1/x.js</li>"));
  EXPECT_TRUE(Has(html, "<img class=\"thumb\" src=\"step-1.png\"")) << "the step's own picture, in its row";
  // Three levels up from log/runs/<name>/ is the home, so /srv/lw/out/a b#1.png becomes
  // ../../../out/a%20b%231.png, while the visible text keeps the path as written.
  EXPECT_TRUE(Has(html, "<a href=\"../../../out/a%20b%231.png\">/srv/lw/out/a b#1.png</a>")) << html;
  EXPECT_TRUE(Has(html, "<img class=\"thumb\" src=\"../../../out/a%20b%231.png\""));
  EXPECT_TRUE(Has(html, "<a href=\"../../../out/data.csv\">"));
  // Only pictures get a thumbnail; the data file has its link and nothing more.
  EXPECT_FALSE(Has(html, "<img class=\"thumb\" src=\"../../../out/data.csv\""));
  EXPECT_TRUE(Has(html, "<li>/tmp/elsewhere.png</li>")) << "outside the home: named, not linked";
  // A failure without evidence is listed all the same.
  EXPECT_TRUE(Has(html, "<h3>include/x.js: include not found: include/x.js</h3>"));
}

}  // namespace
