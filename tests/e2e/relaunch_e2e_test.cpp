// The browser lost in the middle of a script: killed, or its page's
// renderer crashed. The host starts a new browser and the script goes on
// from the step that was cut short, to its end; a browser that keeps dying
// ends the run as lost, after the ordered close.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "app/host.h"
#include "base/run_outcome.h"
#include "bridge/bridge.h"
#include "cdp/waits.h"
#include "support/browser_host.h"
#include "support/http_test_server.h"

namespace lwtest {
namespace {

constexpr int kWaitMs = 60000;

std::string Page(const std::string& name) {
  return "<!doctype html><title>" + name + "</title><body>" + name + "</body>";
}

enum class Strike { KillBrowser, CrashPage, PageCrashCommand };

void Hit(BrowserHost& host, Strike strike) {
  if (strike == Strike::KillBrowser)
    host.kill_browser();
  else if (strike == Strike::CrashPage)
    // Page.crash would wait behind a pending evaluation or navigation of the
    // session; a navigation to the crash page replaces a pending one.
    host.app().cdp().command("Page.navigate", R"({"url":"chrome://crash"})");
  else
    host.app().cdp().command("Page.crash", "{}");
}

class RelaunchE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"/a.html", "/b.html"}) server.serve(name, "text/html", Page(name));
    // The step the loss interrupts waits for /gate, held open until the test
    // has struck, so the loss always falls inside it.
    server.hang("/gate");
    host.home().write_tokens("tok_a=kept\r\n");
    host.set("Browser", "Quit", "1");
  }

  bool Closed() { return host.pump_until([&] { return host.app().closed; }, kWaitMs); }
  bool GateRequested(int times) {
    return host.pump_until([&] { return server.hits("/gate") >= times; }, kWaitMs);
  }

  HttpTestServer server;
  BrowserHost host;
};

struct Loss {
  Strike strike;
  const char* why;  // part of the logged reason (a kill shows as the process's end or the socket's)
};

class ScriptSurvivesLoss : public RelaunchE2E, public ::testing::WithParamInterface<Loss> {};

TEST_P(ScriptSurvivesLoss, ScriptFinishesInANewBrowser) {
  host.home().write_include("step.js", "window.external.SetGlobalVar('include', 'ran');");
  host.home().write_cmd(server.url("/a.html") + "\n" +                                // 1
                        "window.external.SetGlobalVar('first', location.pathname)\n" +  // 2
                        "sleep 10\n" +                                               // 3
                        "include step.js\n" +                                        // 4
                        server.url("/gate") + "\n" +                                 // 5: lost here
                        server.url("/b.html") + "\n" +                               // 6
                        "window.external.SetGlobalVar('gv', window.__GV.tok_a)\n" +  // 7
                        "sleep 10\n" +                                               // 8
                        "document.title = 'done ' + window.__GV.tok_a\n" +           // 9
                        "window.external.SetGlobalVar('last', document.title)\n");   // 10
  ASSERT_TRUE(host.start());
  ASSERT_TRUE(GateRequested(1));
  const int lostPid = host.browser_pid();
  Hit(host, GetParam().strike);
  server.serve("/gate", "text/html", Page("/gate"));
  ASSERT_TRUE(Closed()) << host.log();

  EXPECT_TRUE(host.log_contains("Browser lost: ")) << host.log();
  EXPECT_TRUE(host.log_contains(GetParam().why));
  EXPECT_EQ(host.log_count("Browser relaunched (1/3)"), 1);
  EXPECT_TRUE(host.log_contains("Advance - step 5 runs again"));
  EXPECT_NE(host.browser_pid(), lostPid);
  // The steps before the loss kept their effect, and every step after it
  // ran once, in the new browser's page with the tokens in window.__GV.
  EXPECT_EQ(host.app().bridge.globals()["first"], "/a.html");
  EXPECT_EQ(host.app().bridge.globals()["include"], "ran");
  EXPECT_EQ(host.app().bridge.globals()["gv"], "kept");
  EXPECT_EQ(host.app().bridge.globals()["last"], "done kept");
  EXPECT_EQ(server.hits("/a.html"), 1);
  EXPECT_EQ(server.hits("/b.html"), 1);
  EXPECT_EQ(host.app().runner.index(), 10);
  EXPECT_FALSE(host.log_contains("Advance - Error"));
  EXPECT_EQ(lw::WorstFailure(), lw::ExitStatus::kOk);
  EXPECT_EQ(host.home().read("token.txt"), "\xEF\xBB\xBFtok_a=kept\r\n");
}

INSTANTIATE_TEST_SUITE_P(Losses, ScriptSurvivesLoss,
                         ::testing::Values(Loss{Strike::KillBrowser, "Browser lost: the "},
                                           Loss{Strike::CrashPage, "renderer crashed"}),
                         [](const auto& info) {
                           return info.param.strike == Strike::KillBrowser ? "Kill9" : "RendererCrash";
                         });

// A loss while the runner waits inside a step that holds no request of the
// page's: a pause, or an evaluation still running. Where exactly the strike
// lands is left to the machine's speed; whichever step it cuts short, the
// run ends as the script says, every later step once.
struct Inside {
  const char* name;
  const char* step;     // step 2
  const char* started;  // logged once step 2 runs
  Strike strike;
  const char* at = "";  // where step 2 found itself when it ran to its end
};

class LossInsideAStep : public RelaunchE2E, public ::testing::WithParamInterface<Inside> {};

TEST_P(LossInsideAStep, LaterStepsRunOnceInTheNewBrowser) {
  host.home().write_cmd(server.url("/a.html") + "\n" + GetParam().step + "\n" + server.url("/b.html") +
                        "\nwindow.external.SetGlobalVar('last', location.pathname + ' ' + window.__GV.tok_a)\n");
  ASSERT_TRUE(host.start());
  if (GetParam().strike == Strike::KillBrowser) {
    // An evaluation holds the window thread until it is answered.
    std::thread killer = host.kill_browser_when_logged(GetParam().started, kWaitMs);
    const bool closed = Closed();
    killer.join();
    ASSERT_TRUE(closed) << host.log();
  } else {
    ASSERT_TRUE(host.wait_log(GetParam().started, kWaitMs)) << host.log();
    Hit(host, GetParam().strike);
    ASSERT_TRUE(Closed()) << host.log();
  }

  EXPECT_TRUE(host.log_contains("Browser lost: ")) << host.log();
  EXPECT_EQ(host.log_count("Browser relaunched (1/3)"), 1);
  EXPECT_EQ(host.app().bridge.globals()["last"], "/b.html kept");
  EXPECT_EQ(host.app().bridge.globals()["at"], GetParam().at);
  EXPECT_EQ(server.hits("/b.html"), 1);
  EXPECT_EQ(host.app().runner.index(), 4);
  EXPECT_EQ(lw::WorstFailure(), lw::ExitStatus::kOk);
  EXPECT_EQ(host.home().read("token.txt"), "\xEF\xBB\xBFtok_a=kept\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Steps, LossInsideAStep,
    ::testing::Values(Inside{"PauseAndPageCrash", "sleep 3000", "Advance - sleep=3000", Strike::PageCrashCommand},
                      Inside{"EvaluationAndKill9", "new Promise(r => setTimeout(() => r('slept'), 3000))",
                             "Advance - CallJS=new Promise", Strike::KillBrowser},
                      // The new browser starts on a blank page: the step runs
                      // again only once the run's page is open again.
                      Inside{"PageScriptAndKill9",
                             "new Promise(r => setTimeout(r, 3000)).then(() => "
                             "window.external.SetGlobalVar('at', location.pathname))",
                             "Advance - CallJS=new Promise", Strike::KillBrowser, "/a.html"}),
    [](const auto& info) { return std::string(info.param.name); });

// A capture the loss cuts short is asked for again when its step runs again
// in the new browser: the file written then supersedes the failure the lost
// capture left, so the run ends clean with the file listed once as written.
TEST_F(RelaunchE2E, CaptureCutShortAndWrittenByTheStepsNewRunLeavesNoFailure) {
  host.home().write_cmd(server.url("/a.html") + "\n" + HeldPdfCaptureLine("shot.pdf") + "\n" +
                        "window.external.SetGlobalVar('last', 'ran')\n");
  ASSERT_TRUE(host.start());
  std::thread killer = host.kill_browser_when_logged("OnBindingCalled method = [SaveToPDF]", kWaitMs);
  const bool closed = Closed();
  killer.join();
  ASSERT_TRUE(closed) << host.log();

  const std::string file = host.home().path() + "out/shot.pdf";
  EXPECT_TRUE(host.log_contains("Browser lost: ")) << host.log();
  EXPECT_TRUE(host.log_contains("Advance - step 2 runs again"));
  EXPECT_TRUE(host.log_contains("printBackground save failed: the browser was lost before the capture was written: " + file))
      << "the kill did not cut the first capture short";
  EXPECT_EQ(host.log_count("PDF saved: "), 1);
  EXPECT_TRUE(host.log_contains("Advance - step 2 ran again; withdrawn: SaveToPDF: the browser was lost"));
  EXPECT_TRUE(host.home().exists("out/shot.pdf"));
  EXPECT_EQ(host.app().bridge.globals()["last"], "ran");
  EXPECT_TRUE(lw::Failures().empty()) << lw::Failures().front().message;
  EXPECT_EQ(lw::WorstFailure(), lw::ExitStatus::kOk);
  EXPECT_EQ(lw::FilesWritten(), std::vector<std::string>{file});
}

struct Limit {
  const char* relaunch;
  const char* limit;
  int relaunches;
  const char* reason;
};

class LossLimit : public RelaunchE2E, public ::testing::WithParamInterface<Limit> {};

TEST_P(LossLimit, ABrowserThatKeepsDyingEndsTheRunAsLost) {
  const Limit& c = GetParam();
  host.set("Browser", "Relaunch", c.relaunch);
  host.set("Browser", "RelaunchLimit", c.limit);
  host.home().write_cmd(server.url("/a.html") + "\n" + server.url("/gate") + "\ndocument.title = 'never'\n");
  ASSERT_TRUE(host.start());
  // The page crashes inside the gate step every time, in the rerun too.
  for (int n = 1; n <= c.relaunches + 1; ++n) {
    ASSERT_TRUE(GateRequested(n)) << host.log();
    Hit(host, Strike::CrashPage);
  }
  ASSERT_TRUE(Closed()) << host.log();

  EXPECT_EQ(host.log_count("Browser relaunched"), c.relaunches);
  EXPECT_EQ(lw::WorstFailure(), lw::ExitStatus::kBrowserLost);
  const auto failures = lw::Failures();
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].place, "browser");
  EXPECT_NE(failures[0].message.find(c.reason), std::string::npos) << failures[0].message;
  EXPECT_NE(failures[0].message.find("renderer crashed"), std::string::npos) << failures[0].message;
  // The ordered close: tokens saved, the script not run on.
  EXPECT_TRUE(host.log_contains("CloseBrowserAndExit - begin"));
  EXPECT_EQ(host.home().read("token.txt"), "\xEF\xBB\xBFtok_a=kept\r\n");
  EXPECT_FALSE(host.log_contains("CallJS=document.title"));
}

INSTANTIATE_TEST_SUITE_P(Limits, LossLimit,
                         ::testing::Values(Limit{"0", "3", 0, "not relaunched: [Browser] Relaunch=0"},
                                           Limit{"1", "1", 1, "not relaunched: [Browser] RelaunchLimit=1 reached"}),
                         [](const auto& info) { return info.param.relaunches == 0 ? "RelaunchOff" : "LimitReached"; });

}  // namespace
}  // namespace lwtest
