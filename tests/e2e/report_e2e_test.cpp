// What a person finds after an unattended run: report.html opened in a real
// browser shows the failed step and its error as text, and the pictures
// beside it decode; a quiet run that went well leaves standard error empty
// for cron, and a failed one names its report there.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/host.h"
#include "app/run_pages.h"
#include "app/run_record.h"
#include "base/json_text.h"
#include "base/text_file.h"
#include "bridge/page_output.h"
#include "cdp/cdp_client.h"
#include "cdp/waits.h"
#include "support/browser_host.h"
#include "support/host_binary.h"
#include "support/http_test_server.h"
#include "support/run_record_fixture.h"

namespace lwtest {
namespace {

namespace fs = std::filesystem;
constexpr int kWaitMs = 30000;

// The report a run's summary line names: the text after ", report " up to
// the end of its line; "" when it names none.
std::string ReportNamedIn(const std::string& err) {
  const std::string mark = ", report ";
  const std::size_t at = err.rfind(mark);
  if (at == std::string::npos) return "";
  const std::size_t start = at + mark.size();
  return err.substr(start, err.find('\n', start) - start);
}

// A browser of the test's own, looking at pages as a person would.
class Viewer {
 public:
  Viewer() { EXPECT_TRUE(host_.start()); }

  std::string call(const std::string& method, const std::string& params) {
    CdpClient& cdp = host_.app().cdp();
    return ReplyText(cdp.call(cdp.request(method).params(params), kWaitMs));
  }

  void open(const std::string& url) {
    const std::string reply = call("Page.navigate", "{\"url\":" + JsonQuote(url) + "}");
    ASSERT_EQ(reply.find("\"error"), std::string::npos) << reply;
    ASSERT_TRUE(host_.wait_eval("decodeURI(location.href) + ' ' + document.readyState", url + " complete", kWaitMs))
        << url;
  }

  std::string eval(const std::string& script) { return host_.eval(script); }

  // The text of the element `element` (a script expression) as a person
  // sees it; "<hidden>" when it takes no room on the page.
  std::string visible_text(const std::string& element) {
    return eval("(e => e.checkVisibility() && e.getBoundingClientRect().height > 0 ? e.textContent : '<hidden>')(" +
                element + ")");
  }

  // Every picture of the page has loaded: decoded (a width of its own) or
  // failed; the answer lists the sources of those that failed.
  std::string broken_images() {
    EXPECT_TRUE(host_.wait_eval("String([...document.images].every(i => i.complete))", "true", kWaitMs));
    return eval("[...document.images].filter(i => !(i.naturalWidth > 0)).map(i => i.getAttribute('src')).join(' ')");
  }

  // The whole document as a CDP Viewport object.
  std::string page_size() {
    return eval("JSON.stringify({x: 0, y: 0, width: document.documentElement.scrollWidth, "
                "height: document.documentElement.scrollHeight, scale: 1})");
  }

  // The page as PNG bytes, whole or within `clip` (a CDP Viewport object).
  std::string screenshot(const std::string& clip = "") {
    std::string params = R"({"format":"png","captureBeyondViewport":true)";
    if (!clip.empty()) params += ",\"clip\":" + clip;
    const std::optional<Json> reply = ParseJson(call("Page.captureScreenshot", params + "}"));
    std::string png;
    EXPECT_TRUE(reply && DecodeBase64(MemberText(reply->value("result", Json::object()), "data"), png));
    return png;
  }

 private:
  BrowserHost host_;
};

// A whole run of the program on `cmd`, with --quiet, as cron starts it.
struct QuietRun {
  explicit QuietRun(const std::string& cmd) {
    flow.set("Browser", "Quit", "1");
    flow.home().write_cmd(cmd);
    flow.home().write_config(flow.config_text());
    HostBinary run({"--home", flow.home().path(), "--quiet"}, kNoDisplay);
    status = run.wait(kBinaryRunMs).value_or(-1);
    out = run.standard_output();
    err = run.standard_error();
  }
  BrowserHost flow;  // its home and configuration; the program runs the flow
  int status = -1;
  std::string out, err;
};

TEST(ReportE2E, AQuietRunThatWentWellSaysNothingOnStandardErrorAndStillLeavesItsReport) {
  HttpTestServer server;
  server.serve("/a.html", "text/html", "<!doctype html><title>a</title>");
  QuietRun run(server.url("/a.html") + "\nconsole.log('total', 3)\n");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, "total 3\n");
  std::vector<std::string> reports;
  for (const auto& e : fs::directory_iterator(run.flow.home().file("log/runs")))
    if (e.is_directory() && fs::is_regular_file(e.path() / "report.html")) reports.push_back(e.path().filename());
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(run.flow.home().read("log/runs/index.html").find("href=\"" + reports[0] + "/report.html\""),
            std::string::npos);
}

// The flow opens a loopback page, then a script line throws with markup in
// its message: the report shows that row, failed, with the message as text.
TEST(ReportE2E, AFailedRunsReportShowsTheFailedStepAndItsErrorInABrowser) {
  HttpTestServer server;
  // Its script marks each run of itself: the saved page must not run it again.
  server.serve("/a.html", "text/html",
               "<!doctype html><title>Order form</title><h1>Order form</h1>"
               "<script>document.body.appendChild(document.createElement('i')).id = "
               "'ran' + document.querySelectorAll('i').length</script>");
  QuietRun run(server.url("/a.html") + "\nthrow new Error('<b>no</b> total & no \"sum\"')\n");
  ASSERT_EQ(run.status, 4) << run.err;
  EXPECT_EQ(CountOf(run.err, "cmd.txt:2: script line failed: Error: <b>no</b> total & no \"sum\"\n"), 1) << run.err;
  const std::string report = ReportNamedIn(run.err);
  EXPECT_TRUE(report.starts_with(run.flow.home().path() + "log/runs/")) << run.err;
  EXPECT_NE(run.err.find("lanternworks: 2 steps run, 1 failure (cmd.txt:2), "), std::string::npos) << run.err;
  ASSERT_TRUE(fs::is_regular_file(report)) << run.err;

  Viewer viewer;
  viewer.open("file://" + report);
  EXPECT_EQ(viewer.eval("document.querySelector('h1').textContent"), "failed, exit status 4");
  EXPECT_EQ(viewer.eval("getComputedStyle(document.querySelector('h1')).backgroundColor"), "rgb(207, 34, 46)");
  const std::string error = "script line failed: Error: <b>no</b> total & no \"sum\"";
  EXPECT_EQ(viewer.eval("String(document.querySelectorAll('b, script').length)"), "0") << "markup became text";
  EXPECT_EQ(viewer.visible_text("document.querySelector('.failure h3')"), "cmd.txt:2: " + error);
  const std::string row = "[...document.querySelectorAll('table.steps tbody tr')].find(r => "
                          "r.cells[1].textContent === 'cmd.txt:2')";
  EXPECT_EQ(viewer.visible_text(row + ".querySelector('.outcome')"), "failed");
  EXPECT_EQ(viewer.visible_text(row + ".querySelector('td.error')"), error);
  // The picture of the page at the failure shows: decoded, not broken.
  EXPECT_EQ(viewer.broken_images(), "");
  EXPECT_EQ(viewer.eval("String([...document.querySelectorAll('img.shot')].filter(i => i.naturalWidth > 0 && "
                        "i.getBoundingClientRect().height > 0).length)"),
            "1");
  // The README's picture of a report.
  if (const char* update = std::getenv("LW_UPDATE_DOCS"); update && std::string(update) == "1") {
    viewer.call("Emulation.setDeviceMetricsOverride", R"({"width":1100,"height":800,"deviceScaleFactor":1,"mobile":false})");
    fs::create_directories(std::string(LW_SOURCE_DIR) + "/docs");
    WriteFileAtomically(std::string(LW_SOURCE_DIR) + "/docs/report.png", viewer.screenshot(viewer.page_size()));
  }
  // The saved page, opened from the report, shows the page as it was and
  // runs none of its scripts again.
  viewer.open("file://" + fs::path(report).parent_path().string() + "/failure-1.html");
  EXPECT_EQ(viewer.eval("document.querySelector('h1').textContent"), "Order form");
  EXPECT_EQ(viewer.eval("[...document.querySelectorAll('i')].map(i => i.id).join(' ')"), "ran1");
}

// Evidence files come from beside the report: a run folder made here with a
// real picture of a page shows it, as thumbnail and as a picture of a
// failure, and a file the run wrote under the home through its relative link.
TEST(ReportE2E, PicturesBesideTheReportAndUnderTheHomeDecodeInTheBrowser) {
  HttpTestServer server;
  server.serve("/a.html", "text/html", "<!doctype html><body style='background:#39f'><h1>Checkout</h1>");
  Viewer viewer;
  viewer.open(server.url("/a.html"));
  const std::string png = viewer.screenshot(R"({"x":0,"y":0,"width":240,"height":120,"scale":1})");
  ASSERT_GT(png.size(), 100u);

  TempHome home;
  RunRecord r = FailedRunRecord(home.path(), std::chrono::system_clock::now(), server.url("/a.html"), "pay()",
                                "script line failed: ReferenceError: pay is not defined");
  r.steps[0].screenshot = "step 1.png";
  const lw::StepEntry& failed = r.steps[1];
  lw::EvidenceEntry e;
  e.name = "failure-1";
  e.place = "cmd.txt:2";
  e.message = failed.error;
  e.step = 2;
  e.url = server.url("/a.html");
  e.title = "Checkout";
  e.console = {"[error] pay is not defined"};
  e.screenshot = "failure-1.png";
  r.evidence = {e};
  r.files_written = {home.path() + "out/shot #1.png"};
  home.write(r.folder.substr(home.path().size()) + "failure-1.png", png);
  home.write(r.folder.substr(home.path().size()) + "step 1.png", png);
  home.write("out/shot #1.png", png);
  const std::string report = WriteRunPages(home.path() + "log/", r);
  ASSERT_EQ(report, r.folder + "report.html");

  viewer.open("file://" + report);
  EXPECT_EQ(viewer.visible_text("document.querySelector('#step-2 td.error')"), failed.error);
  EXPECT_EQ(viewer.eval("String(document.images.length)"), "3");
  EXPECT_EQ(viewer.broken_images(), "");
  EXPECT_EQ(viewer.eval("String(document.querySelector('img.shot').naturalWidth)"), "240");
  // Taken away, a picture shows as broken: the check above sees a real decode.
  fs::remove(r.folder + "failure-1.png");
  viewer.open("file://" + report);
  EXPECT_EQ(viewer.broken_images(), "failure-1.png");
}

}  // namespace
}  // namespace lwtest
