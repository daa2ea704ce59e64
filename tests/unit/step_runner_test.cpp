// The step runner against a scripted WebSocket: what it sends, when it
// waits, and how its two timers move it on. Timers are real; the tests wait
// for the events they cause, never for a fixed time.
#include <gtest/gtest.h>

#include <unistd.h>

#include <sys/stat.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/host.h"
#include "cdp/cdp_connection.h"
#include "cdp/page_session.h"
#include "base/log.h"
#include "cdp/cdp_client.h"
#include "steps/step_runner.h"
#include "base/run_outcome.h"
#include "cdp/browser_loss.h"
#include "cdp/message_text.h"
#include "platform/event_loop.h"
#include "steps/step_runner.h"
#include "support/cdp_fixture.h"
#include "support/fake_websocket.h"
#include "support/temp_home.h"

namespace {

constexpr int kWaitMs = 10000;

lw::EventLoop& Loop() { return lw::EventLoop::instance(); }

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class StepRunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host.tokens = std::make_unique<TokenStore>();
    host.home = HomePaths::at(home.path());
    ::mkdir((home.path() + "log").c_str(), 0755);
    ::mkdir(host.home.include.c_str(), 0755);
    SetSaveLog(1);
    OpenDailyLogFile(home.path() + "log/");
    host.cdp().session().session_id = "S1";
    host.cdp().session().target_id = "T1";
    host.cdp().connection() = CdpConnection(ws.fake);
    ws->set_on_send([this](const std::string& sent) { AnswerEvaluate(sent); });
  }

  // Every Runtime.evaluate is answered at once, through the window thread
  // as the reader would; a script holding "throw" fails.
  void AnswerEvaluate(const std::string& sent) {
    if (!Has(sent, "Runtime.evaluate")) return;
    const auto msg = ParseJson(sent);
    if (!msg) return;
    const std::string id = JsonText((*msg)["id"]);
    const std::string result = Has(sent, "throw") ? R"({"result":{"type":"object"},"exceptionDetails":{"text":"x"}})"
                                                  : R"({"result":{"type":"undefined"}})";
    host.cdp().post_message("{\"id\":" + id + ",\"result\":" + result + "}");
  }

  void TearDown() override {
    // Advances a test left queued must not reach the next test's runner.
    host.cdp().session().session_id.clear();
    Drain();
    host.cdp().connection() = CdpConnection();
  }

  void Run(std::vector<Step> steps) {
    host.runner.load(std::move(steps));
    host.runner.post_advance();
  }

  // Pumps until everything posted so far (and what it posted in turn, one
  // level deep) has been handled.
  void Drain() {
    for (int round = 0; round < 2; ++round) {
      bool reached = false;
      Loop().post([&] { reached = true; });
      ASSERT_TRUE(Loop().spin_until([&] { return reached; }, kWaitMs));
    }
  }

  std::vector<std::string> SentWith(const std::string& part) const {
    std::vector<std::string> out;
    for (const std::string& s : ws->sent())
      if (Has(s, part)) out.push_back(s);
    return out;
  }

  bool WaitSent(const std::string& part, size_t count = 1) {
    return Loop().spin_until([&] { return SentWith(part).size() >= count; }, kWaitMs);
  }

  std::string Log() const { return home.log_text(); }

  lwtest::TempHome home;
  lwtest::ScopedFakeWebSocket ws;
  Host host;
};

TEST_F(StepRunnerTest, NavigationSendsExpandedUrlAsJsonAndWaitsIgnoringStrayAdvances) {
  host.tokens->set("tok_q", "a\"b\\c");
  host.settings.Timeout = 5000;
  const int id = host.cdp().ids_for_testing().last(IdFamily::Main).load() + 1;
  Run({{StepNavigate, "  https://example.test/p?q=<#tok_q>  ", 0}, {StepCallJS, "next()", 0}});
  ASSERT_TRUE(WaitSent("Page.navigate"));

  // The address was built from a token, so its site is trusted with the
  // bridge before the page is asked for: the registration goes first.
  ASSERT_EQ(ws->sent().size(), 2u);
  EXPECT_TRUE(Has(ws->sent().at(0), "Page.addScriptToEvaluateOnNewDocument"));
  EXPECT_TRUE(Has(ws->sent().at(0), "https://example.test"));
  EXPECT_EQ(ws->sent().at(1), "{\"id\":" + std::to_string(id) +
                                  ",\"sessionId\":\"S1\",\"method\":\"Page.navigate\",\"params\":{\"url\":"
                                  "\"https://example.test/p?q=a\\\"b\\\\c\"}}");
  EXPECT_TRUE(host.runner.waiting_for_load());
  EXPECT_TRUE(host.runner.load_timer_for_testing().enabled());
  EXPECT_EQ(host.runner.load_timer_for_testing().interval(), 5000);

  host.runner.post_advance();
  host.runner.post_advance();
  Drain();
  EXPECT_EQ(host.runner.index(), 0);
  EXPECT_EQ(ws->sent().size(), 2u);

  const std::string log = Log();
  EXPECT_TRUE(Has(log, "Advance - IN\r\n"));
  EXPECT_TRUE(Has(log, "Advance - URL=https://example.test/p?q=a\"b\\c\r\n"));
  EXPECT_TRUE(Has(log, "SetTimeout:5000\r\n"));
  EXPECT_TRUE(Has(log, "Advance - OUT\r\n"));
}

TEST_F(StepRunnerTest, PauseRunsOnItsTimerThenAdvances) {
  Run({{StepSleep, "", 30}, {StepCallJS, "after_pause()", 0}});
  Drain();
  EXPECT_TRUE(host.runner.pause_timer_for_testing().enabled());
  EXPECT_EQ(host.runner.pause_timer_for_testing().interval(), 30);
  EXPECT_TRUE(SentWith("after_pause").empty());

  ASSERT_TRUE(WaitSent("after_pause"));
  EXPECT_FALSE(host.runner.pause_timer_for_testing().enabled());
  const std::string log = Log();
  EXPECT_TRUE(Has(log, "Advance - sleep=30\r\n"));
  EXPECT_LT(log.find("RunnerTimerTimer\r\n"), log.find("Advance - CallJS=after_pause()"));
}

TEST_F(StepRunnerTest, PauseOfZeroOrLessGoesOnAtOnce) {
  for (int ms : {0, -5}) {
    SCOPED_TRACE(ms);
    Run({{StepSleep, "", ms}, {StepCallJS, "after_" + std::to_string(-ms) + "()", 0}});
    ASSERT_TRUE(WaitSent("after_" + std::to_string(-ms)));
    EXPECT_FALSE(host.runner.pause_timer_for_testing().enabled());
    EXPECT_TRUE(Has(Log(), "Advance - sleep=" + std::to_string(ms) + "\r\n"));
  }
}

TEST_F(StepRunnerTest, PageThatNeverLoadsIsStoppedAfterTheTimeoutAndTheScriptGoesOn) {
  host.settings.Timeout = 50;
  host.browser.ready = true;
  Run({{StepNavigate, "https://never.test/", 0}, {StepCallJS, "after_timeout()", 0}});
  ASSERT_TRUE(WaitSent("after_timeout"));

  const std::vector<std::string> sent = ws->sent();
  ASSERT_GE(sent.size(), 4u);
  EXPECT_TRUE(Has(sent[0], "Page.navigate"));
  EXPECT_TRUE(Has(sent[1], ",\"method\":\"Page.stopLoading\",\"params\":{}}"));
  // The stopped page is asked for its HTTP status before the next step.
  EXPECT_TRUE(Has(sent[3], "after_timeout"));
  EXPECT_FALSE(host.runner.waiting_for_load());
  const std::string log = Log();
  EXPECT_LT(log.find("WaitTimerTimer\r\n"), log.find("WaitTimer: timeout → StopLoad\r\n"));
}

TEST_F(StepRunnerTest, LeftOverLoadTimerDoesNothingWhenNoPageIsAwaited) {
  host.settings.Timeout = 20;
  host.browser.ready = true;
  Run({{StepCallJS, "first()", 0}, {StepSleep, "", 200}, {StepCallJS, "second()", 0}});
  ASSERT_TRUE(WaitSent("second"));
  EXPECT_TRUE(SentWith("Page.stopLoading").empty());
  EXPECT_TRUE(Has(Log(), "WaitTimerTimer\r\n"));
  EXPECT_FALSE(Has(Log(), "StopLoad"));
}

// An include arms the load timer; the navigation that follows a pause arms it
// again with the same interval, which must not restart the countdown. A
// marker timer armed when the navigation leaves tells which came first: the
// untouched countdown ends before it, a restarted one after it.
TEST_F(StepRunnerTest, ArmingARunningLoadTimerKeepsItsCountdown) {
  home.write_include("arm.js", "armed = 1;\n");
  host.settings.Timeout = 600;
  host.browser.ready = true;
  bool markerFired = false;
  bool stoppedBeforeMarker = false;
  lw::Timer marker([&] {
    markerFired = true;
    marker.set_enabled(false);
  });
  marker.set_interval(400);
  ws->set_on_send([&](const std::string& sent) {
    if (Has(sent, "Page.navigate")) marker.set_enabled(true);
    if (Has(sent, "Page.stopLoading") && !markerFired) stoppedBeforeMarker = true;
    AnswerEvaluate(sent);
  });
  Run({{StepInclude, "arm.js", 0}, {StepSleep, "", 400}, {StepNavigate, "https://slow.test/", 0}});
  ASSERT_TRUE(WaitSent("Page.stopLoading"));
  EXPECT_TRUE(stoppedBeforeMarker);
  const std::string log = Log();
  EXPECT_TRUE(Has(log, "IncludeJS arm.js\r\n"));
  EXPECT_TRUE(Has(log, "Advance - include=arm.js\r\n"));
}

TEST_F(StepRunnerTest, EndOfScriptClosesEverythingOnlyWithQuitOne) {
  struct Case {
    int quit;
    bool closes;
  };
  for (const Case c : {Case{2, false}, Case{0, false}, Case{1, true}}) {
    SCOPED_TRACE(c.quit);
    host.settings.Quit = c.quit;
    Run({{StepCallJS, "only()", 0}});
    ASSERT_TRUE(Loop().spin_until([&] { return host.runner.index() >= 1; }, kWaitMs));
    Drain();
    EXPECT_EQ(SentWith("Target.closeTarget").size(), c.closes ? 1u : 0u);
    if (!c.closes) {
      // Each further advance moves past the end again and checks Quit again.
      host.runner.post_advance();
      Drain();
      EXPECT_EQ(host.runner.index(), 2);
    }
  }
  EXPECT_EQ(SentWith("Target.closeTarget").at(0),
            "{\"id\":2001,\"method\":\"Target.closeTarget\",\"params\":{\"targetId\":\"T1\"}}");
}

TEST_F(StepRunnerTest, WithoutSessionNothingMoves) {
  host.cdp().session().session_id.clear();
  Run({{StepCallJS, "x()", 0}});
  Drain();
  EXPECT_EQ(host.runner.index(), -1);
  EXPECT_TRUE(ws->sent().empty());
  EXPECT_TRUE(Has(Log(), "Advance - no CDP session\r\n"));
}

TEST_F(StepRunnerTest, ScriptStepThatThrowsStopsTheScriptAndWithQuitOneEndsTheRun) {
  for (const int quit : {0, 1}) {
    SCOPED_TRACE(quit);
    lw::ResetRunOutcome();
    host.settings.Quit = quit;
    Run({{StepCallJS, "throw 1", 0, "cmd.txt", 3}, {StepCallJS, "never()", 0, "cmd.txt", 4}});
    ASSERT_TRUE(Loop().spin_until([&] { return !lw::Failures().empty(); }, kWaitMs));
    Drain();
    EXPECT_TRUE(SentWith("never").empty());
    EXPECT_EQ(host.runner.index(), 0);
    const auto failures = lw::Failures();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].kind, lw::ExitStatus::kStepFailed);
    EXPECT_EQ(failures[0].place, "cmd.txt:3");
    EXPECT_EQ(failures[0].message, "script line failed: x");
    EXPECT_EQ(SentWith("Target.closeTarget").size(), quit == 1 ? 1u : 0u);
  }
  EXPECT_TRUE(Has(Log(), "Advance - Error JS exception: "));
}

TEST_F(StepRunnerTest, FailuresOnTheWayAreReportedWithTheirPlaceAndTheScriptGoesOn) {
  lw::ResetRunOutcome();
  home.write_include("bad.js", "throw new Error('x');");
  ws->set_on_send([this](const std::string& sent) {
    AnswerEvaluate(sent);
    // The browser answers a navigation it could not make with errorText.
    if (Has(sent, "Page.navigate")) {
      const auto msg = ParseJson(sent);
      host.cdp().post_message("{\"id\":" + JsonText((*msg)["id"]) +
                          ",\"result\":{\"frameId\":\"F\",\"errorText\":\"net::ERR_NAME_NOT_RESOLVED\"}}");
      host.runner.post_step_done();
    }
  });
  Run({{StepInclude, "none.js", 0, "job2.txt", 1},
       {StepInclude, "bad.js", 0, "job2.txt", 2},
       {StepNavigate, "https://nowhere.invalid/", 0, "job2.txt", 5},
       {StepCallJS, "last()", 0, "job2.txt", 6}});
  ASSERT_TRUE(WaitSent("last()"));
  Drain();
  std::vector<std::string> lines;
  for (const lw::Failure& f : lw::Failures()) {
    EXPECT_EQ(f.kind, lw::ExitStatus::kRunHadFailures);
    lines.push_back(f.place + ": " + f.message);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "job2.txt:1: include not found: include/none.js",
                       "job2.txt:2: include failed: include/bad.js: x",
                       "job2.txt:5: navigation failed: net::ERR_NAME_NOT_RESOLVED: https://nowhere.invalid/",
                   }));
}

// As in the browser, a script line that opens a dialog gets no answer until
// the dialog is answered: the answer has to go out while its evaluation waits.
TEST_F(StepRunnerTest, DialogsAreAnsweredWhileTheScriptLineWaitsAsTheSettingAndDialogStepsSay) {
  std::string held;  // id of the evaluation the open dialog holds
  ws->set_on_send([&](const std::string& sent) {
    const auto msg = ParseJson(sent);
    const std::size_t open = sent.find("open('");
    if (Has(sent, "Runtime.evaluate") && open != std::string::npos) {
      held = JsonText((*msg)["id"]);
      const std::string type = sent.substr(open + 6, sent.find('\'', open + 6) - open - 6);
      host.cdp().post_message(R"({"method":"Page.javascriptDialogOpening","params":{"url":"http://a/","message":"m-)" +
                              type + R"(","type":")" + type + R"(","defaultPrompt":"def"},"sessionId":"S1"})");
      return;
    }
    if (Has(sent, "Page.handleJavaScriptDialog"))
      host.cdp().post_message("{\"id\":" + held + ",\"result\":{\"result\":{\"type\":\"undefined\"}}}");
    AnswerEvaluate(sent);
  });
  const auto answers = [&] {
    std::vector<std::string> out;
    for (const std::string& sent : SentWith("Page.handleJavaScriptDialog"))
      out.push_back(ParseJson(sent)->at("params").dump());
    return out;
  };
  const auto script = [](const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return ParseCmdText(text, 0, "cmd.txt");
  };
  const std::string ok = R"({"accept":true,"promptText":"def"})", no = R"({"accept":false,"promptText":"def"})";

  lw::ResetRunOutcome();
  Run(script({"open('alert')", "open('confirm')", "open('prompt')", "dialog accept  hello world ", "open('prompt')",
              "open('confirm')", "dialog dismiss", "open('beforeunload')", "open('beforeunload')", "done()"}));
  ASSERT_TRUE(WaitSent("done()"));
  EXPECT_EQ(answers(), (std::vector<std::string>{ok, no, no, R"({"accept":true,"promptText":"hello world"})", no, no,
                                                 ok}));
  EXPECT_TRUE(Has(Log(), "dialog confirm \"m-confirm\" (cmd.txt:2): dismissed\r\n"));
  EXPECT_TRUE(Has(Log(), "dialog prompt \"m-prompt\" (cmd.txt:5): accepted\r\n"));
  EXPECT_TRUE(lw::Failures().empty());
  Drain();  // the last line's answer, before the next script starts

  // [Browser] Dialogs=accept; a dialog of another target is not the page's.
  host.settings.AcceptDialogs = true;
  host.cdp().post_message(R"({"method":"Page.javascriptDialogOpening","params":{"type":"confirm"},"sessionId":"S2"})");
  Run(script({"open('confirm')", "open('prompt')", "dialog maybe", "never()"}));
  ASSERT_TRUE(Loop().spin_until([&] { return !lw::Failures().empty(); }, kWaitMs));
  Drain();
  EXPECT_EQ(answers().size(), 9u);
  EXPECT_EQ(answers().at(7), ok);
  EXPECT_EQ(answers().at(8), ok);
  EXPECT_TRUE(SentWith("never()").empty());
  EXPECT_EQ(lw::Failures().at(0).place, "cmd.txt:3");
  EXPECT_EQ(lw::Failures().at(0).message, "dialog needs accept [TEXT] or dismiss: maybe");
}

// A script replaced while one of its lines is still evaluated: however that
// evaluation ends, and whether its answer comes before or after the request
// is served, the new script runs its own steps once each, in order, and is
// not stopped by the old line's error.
TEST_F(StepRunnerTest, AReplacedScriptsLateCompletionDoesNothingToItsSuccessor) {
  home.write("job2.txt", "sleep 60000\nsecond()\n");
  const std::string ok = R"({"result":{"type":"undefined"}})";
  const std::string thrown = R"({"result":{"type":"object"},"exceptionDetails":{"text":"gone"}})";
  struct Case {
    const char* name;
    std::string answer;
    bool answer_first;
  };
  const std::vector<Case> cases = {
      {"the line ends after the request", ok, false},
      {"the line throws after the request", thrown, false},
      {"the line's answer comes just before the request", ok, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lw::ResetRunOutcome();
    ws->set_on_send([&](const std::string& sent) {
      if (!Has(sent, "slow()")) return AnswerEvaluate(sent);
      const std::string answer = "{\"id\":" + JsonText((*ParseJson(sent))["id"]) + ",\"result\":" + c.answer + "}";
      if (c.answer_first) host.cdp().post_message(answer);
      Loop().post([&, answer] {
        host.requested.start(home.path() + "job2.txt", "r1");
        if (!c.answer_first) host.cdp().post_message(answer);
      });
    });
    Run(ParseCmdText("slow()\nnever()\n", 0, "cmd.txt"));
    ASSERT_TRUE(Loop().spin_until([&] { return host.runner.pause_timer_for_testing().enabled(); }, kWaitMs));
    Drain();
    EXPECT_TRUE(SentWith("second()").empty()) << "the pause was skipped";
    EXPECT_TRUE(SentWith("never()").empty());
    EXPECT_TRUE(host.runner.pause_timer_for_testing().enabled());
    EXPECT_EQ(host.runner.index(), 0);
    EXPECT_TRUE(lw::Failures().empty());
    host.runner.halt();
  }
}

// A file queued behind a script starts when that script ends, at its last
// step or at a step that failed, whose failure still counts.
TEST_F(StepRunnerTest, AQueuedFileStartsWhenTheScriptBeforeItEndsEitherWay) {
  home.write("job2.txt", "second()\n");
  const std::pair<std::string, std::size_t> cases[] = {{"first()", 0}, {"throw 1", 1}};
  std::size_t started = 0;
  for (const auto& [line, failures] : cases) {
    SCOPED_TRACE(line);
    lw::ResetRunOutcome();
    host.requested.enqueue(home.path() + "job2.txt", "r1");
    Run(ParseCmdText(line + "\n", 0, "cmd.txt"));
    ASSERT_TRUE(WaitSent("second()", ++started));
    Drain();
    EXPECT_FALSE(host.requested.waiting());
    EXPECT_EQ(lw::Failures().size(), failures);
    EXPECT_EQ(host.runner.steps().at(0).file, "job2.txt");
  }
}

TEST_F(StepRunnerTest, IncludeEvaluatesTheExpandedFileAndRefusesNamesOutsideTheFolder) {
  host.tokens->set("tok_v", "42");
  home.write_include("sub/a.js", "\xEF\xBB\xBFlet v = '<#tok_v>';\nuse(v);");
  home.write("secret.js", "leak();\n");

  IncludeJS(host.page, host.home, host.tokens.get(), "sub/a.js");
  ASSERT_EQ(SentWith("Runtime.evaluate").size(), 1u);
  EXPECT_TRUE(Has(ws->sent()[0], JsonEscape("let v = '42';\r\nuse(v);\r\n\r\n")));

  // A link inside include/ leads out of it just as ".." does.
  ASSERT_EQ(::symlink((home.path() + "secret.js").c_str(), home.file("include/linked.js").c_str()), 0);
  // Refused and missing files: the step goes on with the reason reported;
  // the bridge's execScript throws it on, for the page to hear.
  lw::ResetRunOutcome();
  for (const std::string name : {"../secret.js", "sub/../../secret.js", "linked.js", "missing.js"}) {
    const std::string reason = IncludeJS(host.page, host.home, host.tokens.get(), name);
    EXPECT_EQ(reason, name == "missing.js" ? "include not found: include/missing.js"
                                           : "include refused, outside the include folder: " + name);
    try {
      RunInclude(host.page, host.home, host.tokens.get(), name);
      ADD_FAILURE() << name << " answered as run";
    } catch (const lw::ReportedFailure& e) {
      EXPECT_EQ(e.what(), reason);
    }
  }
  EXPECT_EQ(SentWith("Runtime.evaluate").size(), 1u);
  EXPECT_EQ(lw::Failures().size(), 8u);  // each reported once
  EXPECT_TRUE(Has(Log(), "IncludeJS: refused, outside the include folder: ../secret.js\r\n"));
  EXPECT_TRUE(Has(Log(), "execScript missing.js\r\n"));

  // An empty name does nothing.
  EXPECT_EQ(IncludeJS(host.page, host.home, host.tokens.get(), ""), "");
  RunInclude(host.page, host.home, host.tokens.get(), "");
  EXPECT_EQ(SentWith("Runtime.evaluate").size(), 1u);
}

// The browser lost under the runner: the step it cut short runs again from
// its start once the new session is ready; a step that had finished does
// not; however many advances came meanwhile, exactly one goes on.
TEST_F(StepRunnerTest, LossRerunsTheInterruptedStepOnly) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::function<bool()> reached;  // the runner stands where the loss hits
    const char* line;               // log line of the first step
    int runs;                       // how often the first step has run in the end
    const char* next;               // log line of the second step
    int nextRuns;
  };
  // The pause comes first: once a navigation step has run, a repeated step
  // that is no navigation reopens its page first (no page loads here).
  const std::vector<Case> cases = {
      {"pause",
       {{StepSleep, "", 600000}, {StepCallJS, "after2()", 0}},
       [this] { return host.runner.pause_timer_for_testing().enabled(); },
       "Advance - sleep=600000", 2, "CallJS=after2()", 0},
      {"waiting navigation",
       {{StepNavigate, "https://gate.test/", 0}, {StepCallJS, "after1()", 0}},
       [this] { return host.runner.waiting_for_load(); },
       "Advance - URL=https://gate.test/", 2, "CallJS=after1()", 0},
      // Its own advance is still queued when the loss comes.
      {"finished script line",
       {{StepCallJS, "done3()", 0}, {StepCallJS, "after3()", 0}},
       [this] { return !SentWith("done3()").empty(); },
       "CallJS=done3()", 1, "CallJS=after3()", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Run(c.steps);
    ASSERT_TRUE(Loop().spin_until(c.reached, kWaitMs));
    host.runner.suspend();
    EXPECT_FALSE(host.runner.pause_timer_for_testing().enabled());
    EXPECT_FALSE(host.runner.load_timer_for_testing().enabled());
    host.runner.post_advance();  // held, not run
    Drain();
    EXPECT_EQ(lwtest::CountIn(Log(), c.line), 1);
    host.runner.resume();
    ASSERT_TRUE(Loop().spin_until(
        [&] { return lwtest::CountIn(Log(), c.line) >= c.runs && lwtest::CountIn(Log(), c.next) >= c.nextRuns; },
        kWaitMs));
    Drain();
    EXPECT_EQ(lwtest::CountIn(Log(), c.line), c.runs);
    EXPECT_EQ(lwtest::CountIn(Log(), c.next), c.nextRuns);
    host.runner.pause_timer_for_testing().set_enabled(false);
    host.runner.set_waiting_for_load_for_testing(false);
  }
}

// A new browser starts on a blank page: a repeated step that is no
// navigation first reopens the run's page, and a loss during that reopening
// repeats the reopening, not the step before it.
TEST_F(StepRunnerTest, RepeatedStepFirstReopensTheRunsPage) {
  const char* kReopen = "Advance - reopening https://run.test/ before step 2 runs again";
  Run({{StepNavigate, "https://run.test/", 0}, {StepSleep, "", 600000}, {StepCallJS, "after()", 0}});
  ASSERT_TRUE(Loop().spin_until([this] { return host.runner.waiting_for_load(); }, kWaitMs));
  host.runner.set_waiting_for_load_for_testing(false);  // the page has loaded
  host.runner.post_advance();
  ASSERT_TRUE(Loop().spin_until([this] { return host.runner.pause_timer_for_testing().enabled(); }, kWaitMs));

  for (int loss = 1; loss <= 2; ++loss) {
    host.runner.suspend();
    host.runner.resume();
    ASSERT_TRUE(Loop().spin_until([&] { return lwtest::CountIn(Log(), kReopen) == loss; }, kWaitMs));
    EXPECT_TRUE(host.runner.waiting_for_load());
  }
  EXPECT_EQ(SentWith("https://run.test/").size(), 3u);
  host.runner.set_waiting_for_load_for_testing(false);
  host.runner.post_advance();
  ASSERT_TRUE(Loop().spin_until([this] { return host.runner.pause_timer_for_testing().enabled(); }, kWaitMs));
  Drain();
  EXPECT_EQ(lwtest::CountIn(Log(), "Advance - sleep=600000"), 2);
  EXPECT_EQ(lwtest::CountIn(Log(), "CallJS=after()"), 0);
  EXPECT_EQ(host.runner.index(), 1);
  host.runner.pause_timer_for_testing().set_enabled(false);
}

// A script line whose evaluation is cut short by the loss gives no value:
// the runner neither fails nor advances, and the line runs again.
TEST_F(StepRunnerTest, ScriptLineCutShortByTheLossRunsAgain) {
  host.cdp().loss().set_handler(nullptr, [this](const std::string&) { host.runner.suspend(); });
  bool struck = false;
  ws->set_on_send([&](const std::string& sent) {
    if (Has(sent, "cut()") && !struck) {
      struck = true;  // the browser goes before it answers
      lw::EventLoop::instance().post(
          [this, generation = host.cdp().loss().generation()] { host.cdp().loss().notice(generation, "test loss"); });
      return;
    }
    AnswerEvaluate(sent);
  });
  Run({{StepCallJS, "cut()", 0}, {StepCallJS, "after()", 0}});
  ASSERT_TRUE(Loop().spin_until([&] { return Has(Log(), "Advance - interrupted: "); }, kWaitMs));
  EXPECT_TRUE(host.cdp().loss().lost());
  EXPECT_TRUE(SentWith("after()").empty());
  host.cdp().loss().watch(nullptr);
  host.runner.resume();
  ASSERT_TRUE(WaitSent("after()"));
  Drain();
  EXPECT_EQ(SentWith("cut()").size(), 2u);
  EXPECT_EQ(SentWith("after()").size(), 1u);
  EXPECT_FALSE(Has(Log(), "Advance - Error"));
  EXPECT_TRUE(Has(Log(), "Advance - step 1 runs again"));
  host.cdp().loss().set_handler(nullptr, nullptr);
}

// What a step met before the loss cut it short (a capture the lost browser
// never answered) is taken back once the step has run again without a
// failure of its own; a failure of the new run, or of work begun before the
// step, stands.
TEST_F(StepRunnerTest, CutShortStepsFailuresAreWithdrawnWhenItsRunAgainGetsThrough) {
  struct Case {
    const char* name;
    bool begun_before_step;  // the capture was asked for by an earlier step
    bool rerun_fails;
    std::vector<std::string> kept;
  };
  const std::vector<Case> cases = {
      // The log keeps the lines of earlier rounds: the one withdrawal is last.
      {"run again fails too", false, true, {"cut short", "failed again"}},
      {"work begun before the step", true, false, {"cut short"}},
      {"run again gets through", false, false, {}},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++round;
    lw::ResetRunOutcome();
    const std::size_t beforeStep = lw::FailureMark();
    const int pauses = lwtest::CountIn(Log(), "Advance - sleep=600000");
    Run({{StepSleep, "", 600000}, {StepCallJS, "after()", 0}});
    ASSERT_TRUE(Loop().spin_until([this] { return host.runner.pause_timer_for_testing().enabled(); }, kWaitMs));
    host.runner.suspend();
    lw::ReportFailure(lw::ExitStatus::kRunHadFailures, "SaveToPNG", "cut short",
                      c.begun_before_step ? beforeStep : lw::FailureMark());
    host.runner.resume();
    ASSERT_TRUE(Loop().spin_until(
        [&] {
          return lwtest::CountIn(Log(), "Advance - sleep=600000") == pauses + 2 &&
                 host.runner.pause_timer_for_testing().enabled();
        },
        kWaitMs));
    if (c.rerun_fails) lw::ReportFailure(lw::ExitStatus::kRunHadFailures, "cmd.txt:1", "failed again");
    host.runner.pause_timer_for_testing().set_enabled(false);  // the pause ends
    host.runner.post_advance();
    ASSERT_TRUE(WaitSent("after()", static_cast<std::size_t>(round)));
    Drain();

    std::vector<std::string> kept;
    for (const lw::Failure& f : lw::Failures()) kept.push_back(f.message);
    EXPECT_EQ(kept, c.kept);
    EXPECT_EQ(Has(Log(), "Advance - step 1 ran again; withdrawn: SaveToPNG: cut short"), c.kept.empty());
  }
  lw::ResetRunOutcome();
}

TEST(ReadTextFileTest, JoinsLinesWithCrLfAfterEach) {
  lwtest::TempHome home;
  struct Case {
    std::string bytes, text;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"a", "a\r\n"},
      {"a\nb\n", "a\r\nb\r\n"},
      {"a\r\nb\rc", "a\r\nb\r\nc\r\n"},
      {"a\n\nb", "a\r\n\r\nb\r\n"},
      {"\xEF\xBB\xBFx", "x\r\n"},
      {"bad\xFF", "bad\xEF\xBF\xBD\r\n"},
  };
  for (const Case& c : cases) {
    home.write("f.txt", c.bytes);
    EXPECT_EQ(ReadTextFile(home.file("f.txt")), c.text) << c.bytes;
  }
  EXPECT_EQ(ReadTextFile(home.file("none.txt")), "");
  EXPECT_EQ(ReadTextFile(home.path()), "");
}

}  // namespace

// The run's record gets one entry per step as it ran: the text as written
// (a secret's tag, not its value), each step's outcome, and the steps a
// replacement kept from running.
TEST_F(StepRunnerTest, EachStepRunIsRecordedWithItsOutcomeAndTheRestOfAReplacedScriptAsSkipped) {
  host.tokens->set("pw_x", "hunter2");
  lw::ResetRunOutcome();
  Run(ParseCmdText("first()\nthrow '<#pw_x>'\nnever()\n", 0, "cmd.txt"));
  ASSERT_TRUE(Loop().spin_until([&] { return !lw::Failures().empty(); }, kWaitMs));
  Drain();
  std::vector<lw::StepEntry> steps = lw::StepEntries();
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(steps[0].place(), "cmd.txt:1");
  EXPECT_EQ(steps[0].kind, "script");
  EXPECT_EQ(steps[0].outcome, lw::StepOutcome::kOk);
  EXPECT_EQ(steps[1].text, "throw '<#pw_x>'");
  EXPECT_EQ(steps[1].outcome, lw::StepOutcome::kFailed);
  EXPECT_EQ(steps[1].error.rfind("script line failed", 0), 0u) << steps[1].error;

  lw::ResetRunOutcome();
  home.write("job2.txt", "second()\n");
  Run(ParseCmdText("sleep 60000\nnever()\n", 0, "cmd.txt"));
  ASSERT_TRUE(Loop().spin_until([&] { return host.runner.pause_timer_for_testing().enabled(); }, kWaitMs));
  host.requested.start(home.path() + "job2.txt", "r1");
  ASSERT_TRUE(WaitSent("second()"));
  Drain();
  steps = lw::StepEntries();
  ASSERT_EQ(steps.size(), 3u);
  EXPECT_EQ(steps[0].kind, "sleep");
  EXPECT_EQ(steps[0].text, "60000");
  EXPECT_EQ(steps[0].outcome, lw::StepOutcome::kSkipped);
  EXPECT_EQ(steps[1].place(), "cmd.txt:2");
  EXPECT_EQ(steps[1].outcome, lw::StepOutcome::kSkipped);
  EXPECT_EQ(steps[2].place(), "job2.txt:1");
  EXPECT_EQ(steps[2].start_ms >= steps[0].start_ms, true);
}
