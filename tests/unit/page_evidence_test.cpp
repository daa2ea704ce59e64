// Evidence of the page at failures: taken on the window thread whatever
// thread reported the failure, within its time budget, masked, in the run's
// folder; a burst shares one look; a lost browser still gives its address
// and console tail; and nothing of it ever changes the run's outcome.
#include "evidence/page_evidence.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/json_text.h"
#include "base/log_redaction.h"
#include "base/run_evidence.h"
#include "base/run_outcome.h"
#include "base/step_record.h"
#include "base/text_file.h"
#include "platform/event_loop.h"
#include "support/cdp_fixture.h"
#include "support/temp_home.h"

namespace lwtest {
namespace {

// No byte here is zero, so turning the pointer into a std::string keeps the whole text for the
// comparison with the written file.
constexpr const char* kPng = "\x89PNG\r\n\x1a\n fake";

// A page that answers from its public fields, which a test may change at any time before the
// capture. Each request's timeout is recorded before the outcome is decided, so requests that
// throw are counted as well.
class FakeSource : public EvidenceSource {
 public:
  // Empty means the page can be asked; any other text is the reason that ends up in the evidence's
  // "missing" member.
  std::string unreachable;
  std::string facts = R"({"url":"http://a.test/form","title":"Form","html":"<!DOCTYPE html>\n<html><body>MARK</body></html>",)"
                      R"("failed":[[404,"http://a.test/x.js"]]})";
  int screenshot_takes_ms = 0;  // then it fails as a page that does not answer would
  bool evaluate_fails = false;
  std::vector<std::string> console = {"first line", "last line"};
  std::vector<int> screenshot_timeouts, evaluate_timeouts;

  std::string unreachable_reason() const override { return unreachable; }
  std::string screenshot_png(int timeout_ms) override {
    screenshot_timeouts.push_back(timeout_ms);
    if (screenshot_takes_ms == 0) return kPng;
    std::this_thread::sleep_for(std::chrono::milliseconds(screenshot_takes_ms));
    throw std::runtime_error("no answer within " + std::to_string(timeout_ms) + " ms");
  }
  std::string evaluate(const std::string&, int timeout_ms) override {
    evaluate_timeouts.push_back(timeout_ms);
    if (evaluate_fails) throw std::runtime_error("no answer within " + std::to_string(timeout_ms) + " ms");
    return facts;
  }
  std::vector<std::string> console_lines() const override { return console; }
  // Counts only requests that need a living page. Console lines and the unreachable reason are
  // left out, because they are read even when the browser is lost.
  std::size_t calls() const { return screenshot_timeouts.size() + evaluate_timeouts.size(); }
};

class PageEvidenceTest : public ::testing::Test {
 protected:
  // Outcome, failures and listener are global to the process, so each test starts from a reset.
  // The folder is set and the page marked ready before the listener can deliver a failure, since
  // evidence without either takes nothing.
  void SetUp() override {
    lw::ResetRunOutcome();
    evidence.set_folder({folder});
    evidence.page_ready();
    lw::SetFailureListener([this](const lw::Failure& f) { evidence.on_failure(f); });
  }
  // The listener holds a pointer to this fixture and must go before the members are destroyed.
  // Hidden values are global too and would otherwise mask text in later tests.
  void TearDown() override {
    lw::SetFailureListener(nullptr);
    lw::ForgetHiddenValues();
    lw::ResetRunOutcome();
  }

  // Runs the event loop on the test's thread, which plays the window thread, until a marker posted
  // now is reached. Captures posted by earlier failures come before the marker, so their files can
  // be checked afterwards. The 10,000 ms limit keeps a stuck loop from hanging the test.
  static void Drain() {
    bool reached = false;
    lw::EventLoop::instance().post([&] { reached = true; });
    lw::EventLoop::instance().spin_until([&] { return reached; }, 10000);
  }
  // Reports through the global entry point, so the failure reaches the evidence by way of the
  // listener, as in a run. It only queues the capture; files appear after Drain or a direct take.
  // What the report prints to stderr is swallowed.
  static void Fail(const std::string& place, const std::string& message) {
    testing::internal::CaptureStderr();
    lw::ReportFailure(lw::ExitStatus::kStepFailed, place, message);
    testing::internal::GetCapturedStderr();
  }
  // Text that does not parse becomes an empty Json, so a comparison with an expected member fails
  // instead of dereferencing an empty optional.
  Json JsonOf(const std::string& name) const { return ParseJson(ReadFileBytes(folder + name)).value_or(Json()); }
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    if (std::filesystem::exists(folder))
      for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
    // Directory iteration has no defined order, and the tests compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
  }

  // The order of these members matters: the folder is built from home's path, and evidence refers
  // to source, so source must be built first and destroyed last. The folder ends in a slash
  // because file names are appended to it directly.
  TempHome home;
  const std::string folder = home.path() + "log/runs/r/";
  FakeSource source;
  PageEvidence evidence{source};
};

TEST_F(PageEvidenceTest, AFailureOnAnyThreadIsTakenOnTheWindowThreadIntoTheRunFolder) {
  std::thread reporter([] { Fail("cmd.txt:2", "waitfor timed out after 5000 ms: #done"); });
  // Joining first makes the count below final: the report is complete, yet the page has not been
  // asked, because only Drain runs the queued capture.
  reporter.join();
  EXPECT_EQ(source.calls(), 0u) << "the page was asked on the reporting thread";
  Drain();

  EXPECT_EQ(Files(), (std::vector<std::string>{"failure-1.html", "failure-1.json", "failure-1.png"}));
  EXPECT_EQ(ReadFileBytes(folder + "failure-1.png"), kPng);
  // The page's own scripts must not run again when a person opens the file.
  EXPECT_EQ(ReadFileBytes(folder + "failure-1.html"),
            "<!DOCTYPE html>\n<meta http-equiv=\"Content-Security-Policy\" content=\"script-src 'none'; "
            "object-src 'none'; frame-src 'none'; base-uri 'none'; form-action 'none'\">\n"
            "<html><body>MARK</body></html>");
  EXPECT_EQ(JsonOf("failure-1.json"), Json::parse(R"({
    "place": "cmd.txt:2", "message": "waitfor timed out after 5000 ms: #done",
    "url": "http://a.test/form", "title": "Form", "console": ["first line", "last line"],
    "failed_requests": ["404 http://a.test/x.js"], "screenshot": "failure-1.png", "html": "failure-1.html",
    "missing": ""})"));
  // The run's own list gets the same capture, with bare file names rather than paths.
  const std::vector<lw::EvidenceEntry> noted = lw::Evidence();
  ASSERT_EQ(noted.size(), 1u);
  EXPECT_EQ(noted[0].name, "failure-1");
  EXPECT_EQ(noted[0].screenshot, "failure-1.png");
  EXPECT_EQ(noted[0].failed_requests, std::vector<std::string>{"404 http://a.test/x.js"});
}

TEST_F(PageEvidenceTest, FailuresQueuedTogetherShareOneLook) {
  Fail("cmd.txt:3", "ExecuteNative rejected");
  Fail("cmd.txt:3", "script line failed: Error: stop");
  Drain();
  // Both failures were queued before the loop ran. The second still gets its own json with its own
  // message, but that json points to failure-1.png and no second picture or html is written.
  EXPECT_EQ(source.screenshot_timeouts.size(), 1u);
  EXPECT_EQ(Files(), (std::vector<std::string>{"failure-1.html", "failure-1.json", "failure-1.png", "failure-2.json"}));
  EXPECT_EQ(JsonOf("failure-2.json")["message"], "script line failed: Error: stop");
  EXPECT_EQ(JsonOf("failure-2.json")["screenshot"], "failure-1.png");
  // The next failure is a look of its own, numbered on.
  Fail("cmd.txt:4", "later");
  Drain();
  EXPECT_EQ(JsonOf("failure-3.json")["screenshot"], "failure-3.png");
}

// The step a failure belongs to is the one under way, unless its place
// names another.
TEST_F(PageEvidenceTest, AFailureNamesItsStep) {
  lw::BeginStepEntry("cmd.txt", 1, "navigate", "http://a.test/");
  lw::BeginStepEntry("cmd.txt", 2, "script", "go()");
  Fail("cmd.txt:1", "navigation failed: HTTP status 404: http://a.test/");
  Fail("execScript", "include not found: include/x.js");
  Fail("cmd.txt:9", "not a step that ran");
  Drain();
  EXPECT_EQ(JsonOf("failure-1.json")["step"], 1);
  EXPECT_EQ(JsonOf("failure-2.json")["step"], 2);
  EXPECT_FALSE(JsonOf("failure-3.json").contains("step"));
}

TEST_F(PageEvidenceTest, SecretsShowInNoFile) {
  const std::string secret = "Sup3rSecretValue";
  lw::HideValue(secret);
  // The secret is planted in every part the page supplies, and below in the console and the
  // failure message, so each route into a file has to mask it.
  source.facts = Json{{"url", "http://a.test/?k=" + secret},
                      {"title", "for " + secret},
                      {"html", "<input data-k=\"" + secret + "\">"},
                      {"failed", Json::array({Json::array({404, "http://a.test/" + secret})})}}
                     .dump();
  source.console = {"typed " + secret};
  Fail("cmd.txt:2", "script line failed: " + secret);
  Drain();
  // Without this count the loop below would pass on an empty folder.
  ASSERT_EQ(Files().size(), 3u);
  for (const std::string& name : Files()) EXPECT_EQ(ReadFileBytes(folder + name).find(secret), std::string::npos) << name;
  EXPECT_EQ(JsonOf("failure-1.json")["console"][0], "typed <16 chars>");
}

// Each call waits only for what is left of the budget, and what did not come
// is said rather than waited for.
TEST_F(PageEvidenceTest, APageThatDoesNotAnswerCostsAtMostTheBudget) {
  // The screenshot uses up at least 200 of the 400 ms before it throws, so the evaluation may be
  // given at most 200, but still more than nothing.
  source.screenshot_takes_ms = 200;
  source.evaluate_fails = true;
  const PageCapture capture = CapturePage(source, 400);
  EXPECT_EQ(source.screenshot_timeouts, std::vector<int>{400});
  ASSERT_EQ(source.evaluate_timeouts.size(), 1u);
  EXPECT_GT(source.evaluate_timeouts[0], 0);
  EXPECT_LE(source.evaluate_timeouts[0], 200);
  EXPECT_TRUE(capture.png.empty());
  EXPECT_FALSE(capture.facts);
  // Console lines need no answer from the page, so they survive both failed requests.
  EXPECT_EQ(capture.console, source.console);
  EXPECT_TRUE(capture.missing.starts_with("screenshot: no answer within 400 ms; html, title and failed requests: no answer within "))
      << capture.missing;
  // The whole budget gives the screenshot only its share.
  CapturePage(source);
  EXPECT_EQ(source.screenshot_timeouts.back(), kScreenshotLimitMs);
}

TEST_F(PageEvidenceTest, ALostBrowserGivesTheAddressAndConsoleTail) {
  // A lost page cannot be asked for its address, so the one noted last stands in for it.
  lw::NotePageUrl("http://a.test/last");
  source.unreachable = "the browser was lost";
  Fail("browser", "browser lost (the browser process ended); not relaunched: [Browser] Relaunch=0");
  Drain();
  // Dropped before the page was asked: a relaunch must not wait for it.
  source.unreachable.clear();
  Fail("cmd.txt:5", "script line failed: the browser was lost");
  // The source is reachable again here, so only this call, made before the loop runs, keeps the
  // page from being asked; the reason passed in becomes the "missing" text.
  evidence.take_queued_without_page("the browser was lost");
  EXPECT_EQ(source.calls(), 0u);
  EXPECT_EQ(Files(), (std::vector<std::string>{"failure-1.json", "failure-2.json"}));
  for (const char* name : {"failure-1.json", "failure-2.json"}) {
    const Json json = JsonOf(name);
    EXPECT_EQ(json["url"], "http://a.test/last");
    EXPECT_EQ(json["console"], Json::parse(R"(["first line", "last line"])"));
    EXPECT_EQ(json["screenshot"], "");
    EXPECT_EQ(json["html"], "");
    EXPECT_EQ(json["missing"], "screenshot, html, title and failed requests: the browser was lost");
  }
}

// A page failing in a loop keeps its address and console, not a picture each time.
TEST_F(PageEvidenceTest, OnlyTheFirstTwentyFailuresOfARunAreLookedAt) {
  // The second value is the number of failures already counted, so the next one is number 20, the
  // last that is looked at.
  evidence.set_folder({folder, 19});
  Fail("cmd.txt:1", "the twentieth");
  // Draining between the two keeps them from sharing one look, so the missing picture of number 21
  // comes from the limit alone.
  Drain();
  Fail("cmd.txt:1", "the twenty-first");
  Drain();
  EXPECT_EQ(source.screenshot_timeouts.size(), 1u);
  EXPECT_EQ(JsonOf("failure-20.json")["screenshot"], "failure-20.png");
  const Json later = JsonOf("failure-21.json");
  EXPECT_EQ(later["console"], Json::parse(R"(["first line", "last line"])"));
  EXPECT_EQ(later["missing"], "screenshot, html, title and failed requests: not taken after the first 20 failures of the run");
}

TEST_F(PageEvidenceTest, NothingIsTakenWithoutAPageAFolderOrWithEvidenceOff) {
  struct Case {
    const char* name;
    bool ready;
    std::string folder;
    EvidenceMode mode;
    bool stopped;
  };
  // Each row breaks one condition and leaves the others met. The last uses kSteps, so a stopped
  // object must also refuse the picture after a step.
  const Case cases[] = {{"before the session", false, folder, EvidenceMode::kFailures, false},
                        {"no run folder", true, "", EvidenceMode::kFailures, false},
                        {"off", true, folder, EvidenceMode::kOff, false},
                        {"closing", true, folder, EvidenceMode::kSteps, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PageEvidence other(source);
    other.set_folder({c.folder});
    other.set_mode(c.mode);
    if (c.ready) other.page_ready();
    if (c.stopped) other.stop();
    // Replaces the fixture's listener, whose own evidence is ready and would write files into the
    // same folder.
    lw::SetFailureListener([&](const lw::Failure& f) { other.on_failure(f); });
    Fail("cmd.txt:1", "failed");
    // A direct take, the end of a step and the posted work are the ways to a capture; none may
    // reach the page.
    other.take_queued();
    other.step_ended();
    Drain();
    // The listener refers to this pass's object, which is destroyed at the end of the loop body.
    lw::SetFailureListener(nullptr);
    EXPECT_EQ(source.calls(), 0u);
    EXPECT_TRUE(Files().empty());
    EXPECT_TRUE(lw::Evidence().empty());
  }
}

// A folder that cannot be made is logged; the run's outcome stays the one failure.
TEST_F(PageEvidenceTest, EvidenceThatCannotBeWrittenIsNoFailure) {
  home.write("blocker", "a file where the folder should be");
  // A regular file stands where a parent folder is needed, so creating the run folder must fail.
  evidence.set_folder({home.path() + "blocker/runs/r/"});
  Fail("cmd.txt:2", "failed");
  Drain();
  // One entry means the failed write was not itself reported as a failure.
  EXPECT_EQ(lw::Failures().size(), 1u);
  EXPECT_TRUE(lw::Evidence().empty());
}

TEST_F(PageEvidenceTest, StepsModeTakesAPictureAfterEachStep) {
  lw::BeginStepEntry("cmd.txt", 1, "navigate", "http://a.test/");
  lw::EndStepEntry(lw::StepOutcome::kOk);
  // No mode has been set yet, so this checks the default. Pictures of steps are taken within the
  // call, without Drain, and after EndStepEntry; the name carries the step's number, so the first
  // file is step-2.png.
  evidence.step_ended();
  EXPECT_TRUE(Files().empty()) << "a picture per step only with Evidence=steps";
  evidence.set_mode(EvidenceMode::kSteps);
  lw::BeginStepEntry("cmd.txt", 2, "script", "go()");
  lw::EndStepEntry(lw::StepOutcome::kOk);
  evidence.step_ended();
  EXPECT_EQ(Files(), std::vector<std::string>{"step-2.png"});
  EXPECT_EQ(ReadFileBytes(folder + "step-2.png"), kPng);
  EXPECT_EQ(lw::StepEntries()[1].screenshot, "step-2.png");
  EXPECT_EQ(lw::StepEntries()[0].screenshot, "");
}

// The host takes what a failure queued before a Quit=1 close asks the
// browser to close: the page is still there to be seen.
class HostEvidenceTest : public CdpFixture {};

TEST_F(HostEvidenceTest, AFailureThatEndsTheRunIsTakenBeforeTheBrowserCloses) {
  lw::ResetRunOutcome();
  const std::string folder = home.path() + "log/runs/r/";
  host.evidence.set_folder({folder});
  host.evidence.page_ready();
  host.settings.Quit = 1;
  // Every command is answered from inside its own send, so a capture that waits for replies can
  // finish within the fail() call below.
  ws->set_on_send([this](const std::string& sent) {
    const auto msg = ParseJson(sent);
    const std::string method = msg ? MemberText(*msg, "method") : "";
    // The opening of a reply, left unclosed on purpose: each branch adds its result and the final
    // brace.
    const std::string head = "{\"id\":" + std::to_string(IdOf(sent));
    if (method == "Page.captureScreenshot") return Deliver(head + R"(,"result":{"data":"iVBORw0KGgo="}})");
    if (method == "Runtime.evaluate")
      return Deliver(head + R"(,"result":{"result":{"type":"string","value":"{\"url\":\"http://a.test/\"}"}}})");
    if (IdOf(sent) > 0) Deliver(head + R"(,"result":{}})");
  });
  testing::internal::CaptureStderr();
  host.run_end.fail(lw::ExitStatus::kStepFailed, "cmd.txt:2", "waitfor timed out");
  testing::internal::GetCapturedStderr();

  // Copied before Drain, so the order checked is that of the messages sent during fail() itself.
  const std::vector<std::string> sent = ws->sent();
  const auto indexOf = [&](const std::string& method) {
    for (std::size_t i = 0; i < sent.size(); ++i)
      if (Has(sent[i], "\"method\":\"" + method + "\"")) return static_cast<int>(i);
    return -1;
  };
  // A command never sent has index -1, which would pass the order check below, so its presence is
  // required first.
  ASSERT_GE(indexOf("Page.captureScreenshot"), 0);
  EXPECT_LT(indexOf("Page.captureScreenshot"), indexOf("Target.closeTarget"));
  EXPECT_LT(indexOf("Runtime.evaluate"), indexOf("Target.closeTarget"));
  EXPECT_EQ(ReadFileBytes(folder + "failure-1.png"), "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(MemberText(*ParseJson(ReadFileBytes(folder + "failure-1.json")), "url"), "http://a.test/");
  Drain();
  EXPECT_TRUE(host.closed);
}

}  // namespace
}  // namespace lwtest
