// The step runner and the command endpoint with the real browser: a script
// of navigations, pauses, an include and a script line runs in order with
// the load script after every load; a page that never loads is stopped; a
// second script is started over HTTP; Quit 1 ends the program.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>

#include "app/host.h"
#include "base/json_text.h"
#include "cdp/cdp_client.h"
#include "steps/step_runner.h"
#include "base/run_outcome.h"
#include "bridge/url_origin.h"
#include "platform/event_loop.h"
#include "steps/cmd_file.h"
#include "steps/script_files.h"
#include "support/browser_host.h"
#include "support/http_test_server.h"

namespace lwtest {
namespace {

constexpr int kWaitMs = 30000;

// Pages of one origin share sessionStorage within the tab, so a trail kept
// there survives the script's navigations and shows what ran in which order.
constexpr const char* kLoadEndJs = "sessionStorage.trail = (sessionStorage.trail || '') + 'L' + location.pathname + ';';";
constexpr const char* kStepJs = "sessionStorage.trail += 'I;';";

std::string Page(const std::string& name) {
  return "<!doctype html><title>" + name + "</title><body>" + name + "</body>";
}

class RunnerE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"/a.html", "/b.html", "/c.html"}) server.serve(name, "text/html", Page(name));
    server.hang("/never.html");
    host.home().write_include("loadend.js", kLoadEndJs);
    host.home().write_include("step.js", kStepJs);
    host.set("Browser", "LoadEndJS", "loadend.js");
  }

  bool ScriptEnded() {
    return host.pump_until(
        [&] { return host.app().runner.index() >= static_cast<int>(host.app().runner.steps().size()); }, kWaitMs);
  }

  std::string Trail() { return host.eval("sessionStorage.trail"); }

  // A request from another program while the host's loop runs here.
  std::optional<httplib::Result> Request(const std::string& path) {
    std::optional<httplib::Result> result;
    std::atomic<bool> done{false};
    std::thread client([&] {
      httplib::Client cli("127.0.0.1", host.http_port());
      cli.set_read_timeout(20, 0);
      result.emplace(cli.Get(path.c_str()));
      done = true;
    });
    host.pump_until([&] { return done.load(); }, kWaitMs);
    client.join();
    return result;
  }

  HttpTestServer server;
  BrowserHost host;
};

TEST_F(RunnerE2E, StepsRunInOrderWithTheLoadScriptAfterEachLoad) {
  host.home().write_cmd(server.url("/a.html") + "\r\nsleep 50\r\ninclude step.js\r\n" + server.url("/b.html") +
                        "\r\nsessionStorage.trail += 'C;'\r\n");
  ASSERT_TRUE(host.start());
  ASSERT_TRUE(ScriptEnded());
  EXPECT_EQ(Trail(), "L/a.html;I;L/b.html;C;");
  EXPECT_EQ(host.eval("location.pathname"), "/b.html");
  EXPECT_FALSE(host.log_contains("StopLoad"));
  EXPECT_FALSE(host.log_contains("Advance - Error"));
}

// The site's address is known only once its tags are expanded, yet it is
// the user's own choice as much as a literal one.
TEST_F(RunnerE2E, AUrlStepBuiltFromTokensGivesItsSiteTheBridge) {
  host.home().write_tokens("site_port=" + std::to_string(server.port()) + "\r\n");
  host.home().write_cmd("http://127.0.0.1:<#site_port>/a.html\r\nwindow.external.SetGlobalVar('k', 'set by the page')\r\n");
  ASSERT_TRUE(host.start());
  ASSERT_TRUE(ScriptEnded());
  EXPECT_TRUE(host.pump_until([&] { return host.app().bridge.globals().count("k") == 1; }, kWaitMs));
  EXPECT_EQ(host.app().bridge.globals()["k"], "set by the page");
  EXPECT_FALSE(host.log_contains("origin not trusted"));
}

// The browser reads this address as 127.0.0.1 with the path
// "/@localhost:P/a.html": the site it opens is the one trusted, and a
// redirect to another site trusts nothing more than before.
TEST_F(RunnerE2E, AUrlStepTrustsTheSiteTheBrowserOpensAndNoRedirectTarget) {
  const std::string port = std::to_string(server.port());
  server.serve("/@localhost:" + port + "/a.html", "text/html", Page("odd"));
  server.redirect("/away", server.alt_url("/b.html"));
  host.home().write_cmd("http://127.0.0.1:" + port + "\\@localhost:" + port + "/a.html\n" +
                        "window.external.SetGlobalVar('k', location.origin)\n" + server.url("/away") + "\n");
  ASSERT_TRUE(host.start());
  ASSERT_TRUE(ScriptEnded());
  EXPECT_EQ(host.app().bridge.globals()["k"], server.base_url());
  EXPECT_EQ(host.eval("location.origin + ' ' + typeof window.external.SetGlobalVar"),
            server.alt_url("") + " undefined");
  EXPECT_TRUE(host.log_contains("bridge withheld from " + server.alt_url("") + ": origin not trusted"));
}

// What the browser's own URL reader makes of each spelling, beside ours.
TEST_F(RunnerE2E, AddressesAreReadAsTheBrowserReadsThem) {
  ASSERT_TRUE(host.start());
  const char* spellings[] = {
      "http://127.0.0.1:8080\\@localhost:8080/", "http://127.1:8080/",       "http://0x7f.0.0.1:8080/",
      "http://0177.0.0.01:8080/",                "http://2130706433/",       "http://127.0.0.1:08080/",
      "http://%6cocalhost:8080/",                "HTTP://Example.COM:80/",   "http:\\\\a.test\\b",
      "http:a.test",                             "http://user@evil.test@a.test/", "https://a.test:443/",
      "http://[0:0::1]:9000/",                   "http://[2001:DB8:0:0:1:0:0:1]/", "http://127.0.0.1.:8080/",
      "http://256.0.0.1/",                       "http://1.2.3.08/",         "http://a.test:65536/",
      "http://%41%2f/",                          "http://a.test:80:80/",
  };
  for (const char* url : spellings) {
    const std::string browser = host.eval("(() => { try { const o = new URL(" + JsonQuote(url) +
                                          ").origin; return o === 'null' ? '' : o; } catch (e) { return ''; } })()");
    EXPECT_EQ(OriginOfUrl(url), browser) << url;
  }
}

// Each dialog holds the page's script (and so the step) until it is
// answered; the waits here are well below the 60 s of a script line.
TEST_F(RunnerE2E, DialogsAreAnsweredAtOnceAndLogged) {
  server.serve("/alert.html", "text/html", "<!doctype html><title>alert</title><script>alert('loading')</script>");
  host.home().write_cmd(server.url("/alert.html") +
                        "\n"
                        "sessionStorage.c = confirm('sure?')\n"
                        "dialog accept typed\n"
                        "sessionStorage.p1 = prompt('name?', 'given')\n"
                        "sessionStorage.p2 = prompt('again?', 'given')\n"
                        "alert('hello')\n"
                        "window.onbeforeunload = e => { e.preventDefault(); e.returnValue = ''; }\n" +
                        server.url("/b.html") + "\n");
  ASSERT_TRUE(host.start());
  ASSERT_TRUE(ScriptEnded()) << host.log();
  EXPECT_EQ(host.eval("location.pathname + ' ' + [sessionStorage.c, sessionStorage.p1, sessionStorage.p2]"),
            "/b.html false,typed,null");
  for (const char* line : {"dialog alert \"loading\" (cmd.txt:1): accepted", "dialog confirm \"sure?\" (cmd.txt:2): dismissed",
                           "dialog prompt \"name?\" (cmd.txt:4): accepted", "dialog prompt \"again?\" (cmd.txt:5): dismissed",
                           "dialog alert \"hello\" (cmd.txt:6): accepted", "dialog beforeunload \"\" (cmd.txt:8): accepted"})
    EXPECT_TRUE(host.log_contains(line)) << line;
  EXPECT_TRUE(lw::Failures().empty());
}

// The only navigation is the one that never loads, so however slow the
// machine, exactly one time-out is expected.
TEST_F(RunnerE2E, PageThatNeverLoadsIsStoppedAfterTheTimeout) {
  host.set("Browser", "Timeout", "1500");
  host.home().write_cmd(server.url("/never.html") + "\ndocument.title = 'after ' + location.href\n");
  ASSERT_TRUE(host.start());
  ASSERT_TRUE(ScriptEnded());
  const std::string log = host.log();
  EXPECT_LT(log.find("WaitTimerTimer\r\n"), log.find("WaitTimer: timeout → StopLoad\r\n"));
  EXPECT_EQ(host.log_count("WaitTimer: timeout → StopLoad"), 1);
  // The stopped navigation never committed: the script went on in the old page.
  EXPECT_EQ(host.eval("document.title"), "after about:blank");
}

// Without a Timeout the step would wait for such a page for good; the load
// limit fails it instead, so an unattended run ends and says where.
TEST_F(RunnerE2E, PageThatNeverLoadsWithoutATimeoutFailsAtTheLoadLimit) {
  host.set("Browser", "LoadLimit", "1500");
  host.home().write_cmd(server.url("/never.html") + "\ndocument.title = 'not reached'\n");
  ASSERT_TRUE(host.start());
  const std::string message = "navigation failed: the page did not finish loading within 1500 ms: " +
                              server.url("/never.html");
  ASSERT_TRUE(host.wait_log("Advance - Error " + message, kWaitMs)) << host.log();
  EXPECT_EQ(host.app().runner.index(), 0);
  EXPECT_EQ(host.log_count("WaitTimer: load limit → StopLoad"), 1);
  EXPECT_NE(host.eval("document.title"), "not reached");
  const auto failures = lw::Failures();
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].place, "cmd.txt:1");
  EXPECT_EQ(failures[0].message, message);
  EXPECT_EQ(lw::WorstFailure(), lw::ExitStatus::kStepFailed);
}

TEST_F(RunnerE2E, CmdRequestStartsAnotherScriptInTheRunningSession) {
  host.home().write_cmd(server.url("/a.html") + "\nsleep 600000\n" + server.url("/c.html") + "\n");
  host.home().write("job2.txt", server.url("/b.html") + "\ndocument.title = 'job2 done'\n");
  ASSERT_TRUE(host.start());
  ASSERT_TRUE(host.wait_log("Advance - sleep=600000", kWaitMs));

  auto res = Request("/cmd?-cmd=job2.txt");
  ASSERT_TRUE(res && *res);
  EXPECT_EQ((*res)->status, 200);
  EXPECT_THAT((*res)->body, ::testing::MatchesRegex(R"(\{"status":"started","cmd":"job2\.txt","run_id":"[0-9a-f]{12}"\})"));
  ASSERT_TRUE(host.wait_eval("document.title", "job2 done", kWaitMs));
  EXPECT_EQ(host.eval("location.pathname"), "/b.html");
  ASSERT_TRUE(ScriptEnded());
  // The first script's pause was abandoned with it.
  EXPECT_FALSE(host.app().runner.pause_timer_for_testing().enabled());
  EXPECT_EQ(server.hits("/c.html"), 0);

  // An icon request, a probe and a missing file use up none of the three;
  // a missing file leaves the script that ran alone.
  EXPECT_EQ((*Request("/favicon.ico"))->status, 404);
  res = Request("/cmd?-cmd=missing.txt");
  ASSERT_TRUE(res && *res);
  EXPECT_EQ((*res)->status, 404);
  EXPECT_EQ((*res)->body, R"({"status":"error","error":"command file not found","cmd":"missing.txt"})");
  EXPECT_EQ(host.app().runner.steps().at(0).text, server.url("/b.html"));
  EXPECT_EQ((*Request("/cmd"))->status, 200);
  for (int started = 2; started <= 3; ++started) {
    ASSERT_TRUE(host.eval("document.title = 'again'") == "again");
    res = Request("/cmd?-cmd=job2.txt");
    ASSERT_TRUE(res && *res);
    EXPECT_EQ((*res)->status, 200) << "start " << started;
    ASSERT_TRUE(host.wait_eval("document.title", "job2 done", kWaitMs));
    ASSERT_TRUE(ScriptEnded());
  }
  res = Request("/cmd?-cmd=job2.txt");
  ASSERT_TRUE(res && *res);
  EXPECT_EQ((*res)->status, 503);
  EXPECT_EQ((*res)->body, R"({"status":"error","error":"only the first 3 requests of a run are served"})");
  EXPECT_TRUE(host.log_contains("HTTPServer:CommandGet Error1"));
  EXPECT_EQ(host.log_count("HTTPServer:-cmd=job2.txt"), 3);
}

// WhenBusy=queue: the file asked for runs once the running script has
// ended, each script whole; WhenBusy=refuse leaves the running script alone.
TEST_F(RunnerE2E, AFileAskedForWhileAScriptRunsWaitsForItsEndOrIsRefused) {
  host.set("HTTPServer", "WhenBusy", "refuse");
  host.home().write_cmd(server.url("/a.html") + "\nwaitfor 60000 window.go === true\n" + server.url("/c.html") + "\n");
  host.home().write("job2.txt", server.url("/b.html") + "\ndocument.title = 'job2 done'\n");
  lw::ResetRunOutcome();
  ASSERT_TRUE(host.start());
  ASSERT_TRUE(host.wait_log("Advance - waitfor=", kWaitMs));

  auto res = Request("/cmd?-cmd=job2.txt");
  ASSERT_TRUE(res && *res);
  EXPECT_EQ((*res)->status, 409) << (*res)->body;
  host.app().settings.HttpWhenBusy = WhenBusy::kQueue;
  res = Request("/cmd?-cmd=job2.txt");
  ASSERT_TRUE(res && *res);
  ASSERT_EQ((*res)->status, 200);
  const auto body = ParseJson((*res)->body);
  ASSERT_TRUE(body);
  EXPECT_EQ(MemberText(*body, "status"), "queued");
  EXPECT_EQ(host.eval("location.pathname"), "/a.html");

  host.eval("window.go = true");
  ASSERT_TRUE(host.wait_eval("document.title", "job2 done", kWaitMs));
  ASSERT_TRUE(ScriptEnded());
  EXPECT_EQ(server.hits("/c.html"), 1);
  EXPECT_EQ(server.hits("/b.html"), 1);
  const std::vector<lw::ScriptRun> scripts = lw::Scripts();
  ASSERT_EQ(scripts.size(), 2u);
  EXPECT_EQ(scripts[0].file, "cmd.txt");
  EXPECT_EQ(scripts[0].steps_run, 3);
  EXPECT_EQ(scripts[0].replaced_at, "");
  EXPECT_EQ(scripts[1].file, "job2.txt");
  EXPECT_EQ(scripts[1].steps_run, 2);
  EXPECT_EQ(scripts[1].run_id, MemberText(*body, "run_id"));
  EXPECT_TRUE(lw::Failures().empty());
}

// Pages open in the browser reach the endpoint like any other site would:
// their requests are refused before they count, so the program the endpoint
// is for still gets all of its requests.
TEST_F(RunnerE2E, PagesCannotStartCommandFilesNorUseUpTheEndpoint) {
  host.home().write_cmd(server.url("/a.html") + "\nsleep 600000\n");
  host.home().write("job2.txt", "document.title = 'job2 ran'\n");
  ASSERT_TRUE(host.start());
  ASSERT_TRUE(host.wait_log("Advance - sleep=600000", kWaitMs));
  const std::string cmdUrl = "http://127.0.0.1:" + std::to_string(host.http_port()) + "/cmd?-cmd=job2.txt";
  for (const char* mode : {"cors", "no-cors", "cors", "no-cors"}) {
    host.eval("fetch(" + JsonQuote(cmdUrl) + ", {mode: '" + mode + "'}).then(r => r.type, e => 'blocked'); 0");
  }
  const std::string refused = "HTTPServer:CommandGet refused: request from a web page";
  ASSERT_TRUE(host.wait_log_count(refused, 4, kWaitMs));
  EXPECT_FALSE(host.log_contains("HTTPServer:-cmd=job2.txt"));
  EXPECT_EQ(host.eval("document.title"), "/a.html");
  for (int i = 0; i < 3; ++i) {
    auto res = Request("/cmd?-cmd=job2.txt");
    ASSERT_TRUE(res && *res);
    EXPECT_EQ((*res)->status, 200) << (*res)->body;
    EXPECT_FALSE((*res)->has_header("Access-Control-Allow-Origin"));
  }
}

// A condition that comes after a delay, and one that comes with the next
// document: the wait outlives the document it started in.
TEST_F(RunnerE2E, WaitForGoesOnWhenTheConditionHolds) {
  server.serve("/late.html", "text/html",
               "<!doctype html><button id=go onclick=\"setTimeout(() => { const p = "
               "document.createElement('p'); p.id = 'done'; document.body.append(p); }, 300)\">go</button>");
  host.home().write_cmd(server.url("/a.html") + "\nsetTimeout(() => location.href = '/late.html', 200)\n" +
                        "waitfor location.pathname === '/late.html' && document.getElementById('go')\n" +
                        "document.getElementById('go').click()\n" +
                        "waitfor 20000 document.querySelector('#done') // appears after 300 ms\n" +
                        "document.title = 'after ' + !!document.querySelector('#done')\n");
  ASSERT_TRUE(host.start());
  ASSERT_TRUE(ScriptEnded());
  EXPECT_EQ(host.eval("document.title"), "after true");
  EXPECT_EQ(host.log_count("Advance - waitfor met"), 2);
  EXPECT_FALSE(host.log_contains("Advance - Error"));
  EXPECT_EQ(lw::WorstFailure(), lw::ExitStatus::kOk);
}

// A condition that never comes fails its step and stops the script there;
// so does one that cannot even be compiled, at once.
TEST_F(RunnerE2E, WaitForThatFailsStopsTheScript) {
  host.home().write_cmd(server.url("/a.html") + "\nwaitfor 300 document.querySelector('#never')\n" +
                        "document.title = 'not reached'\n");
  host.home().write("job2.txt", "# syntax error\nwaitfor )(\ndocument.title = 'not reached'\n");
  ASSERT_TRUE(host.start());
  const std::string timedOut = "waitfor timed out after 300 ms: document.querySelector('#never')";
  ASSERT_TRUE(host.wait_log("Advance - Error " + timedOut, kWaitMs));
  EXPECT_EQ(host.app().runner.index(), 1);

  LoadCmdFile(host.app().script_target(), host.home().file("job2.txt"));
  host.app().runner.post_advance();
  ASSERT_TRUE(host.wait_log("Advance - Error waitfor failed: SyntaxError", kWaitMs));
  EXPECT_EQ(host.app().runner.index(), 0);
  EXPECT_NE(host.eval("document.title"), "not reached");

  const auto failures = lw::Failures();
  ASSERT_EQ(failures.size(), 2u);
  EXPECT_EQ(failures[0].place, "cmd.txt:2");
  EXPECT_EQ(failures[0].message, timedOut);
  EXPECT_EQ(failures[1].place, "job2.txt:2");
  EXPECT_EQ(lw::WorstFailure(), lw::ExitStatus::kStepFailed);
}

// The host's own look at each loaded page must not hold a step: a page
// whose console throws once made every navigation wait for its time-out.
TEST_F(RunnerE2E, APageWhoseConsoleThrowsStillEndsItsNavigationStep) {
  server.serve("/throws.html", "text/html",
               "<!doctype html><script>console.log = () => { throw new Error('no console'); };</script>");
  host.set("Browser", "Timeout", "120000");
  host.home().write_cmd(server.url("/throws.html") + "\r\n" + server.url("/a.html") + "\r\n" + server.url("/b.html") +
                        "\r\n");
  ASSERT_TRUE(host.start());
  ASSERT_TRUE(ScriptEnded());
  EXPECT_EQ(Trail(), "L/throws.html;L/a.html;L/b.html;");
  EXPECT_FALSE(host.log_contains("StopLoad"));
}

TEST_F(RunnerE2E, QuitOneClosesEverythingAndSavesTheTokens) {
  host.set("Browser", "Quit", "1");
  host.home().write_tokens("tok_a=1\n");
  host.home().write_cmd(server.url("/a.html") + "\n");
  ASSERT_TRUE(host.start());
  ASSERT_TRUE(host.pump_until([&] { return host.app().closed; }, kWaitMs));
  EXPECT_TRUE(host.log_contains("CloseBrowserAndExit - begin"));
  EXPECT_EQ(host.home().read("token.txt"), "\xEF\xBB\xBFtok_a=1\r\n");
  EXPECT_TRUE(lw::EventLoop::instance().quit_requested());
}

}  // namespace
}  // namespace lwtest
