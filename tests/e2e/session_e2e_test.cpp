// The CDP core against the real browser: start-up, the bridge in every
// document, the page globals after each load (also across sites, after a
// binding call), a browser that dies under the host with relaunch off, and
// the Quit path.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "cdp/cdp_client.h"
#include "app/host.h"
#include "cdp/cdp_connection.h"
#include "cdp/page_session.h"
#include "base/run_outcome.h"
#include "cdp/cdp_client.h"
#include "cdp/message_text.h"
#include "cdp/waits.h"
#include "support/browser_host.h"
#include "support/http_test_server.h"

namespace lwtest {
namespace {

constexpr int kWaitMs = 30000;

// A page that calls the bridge while it loads makes the host remember its
// context; a quiet page does not.
std::string Page(const std::string& name, bool callsBridge) {
  const std::string script = callsBridge ? "window.external.SetGlobalVar('last_page', '" + name + "');" : "";
  return "<!doctype html><title>" + name + "</title><script>" + script + "</script><body>" + name + "</body>";
}

class SessionE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    server.serve("/a1", "text/html", Page("a1", true));
    server.serve("/b1", "text/html", Page("b1", true));
    for (const char* name : {"q1", "q2", "q3"}) server.serve(std::string("/") + name, "text/html", Page(name, false));
    host.home().write_tokens("tok_a=hello \"quoted\" \\ back\r\ntok_b=second\r\n");
    // How the bridge reaches documents, the start page and a second site
    // included; which documents may have it is the bridge tests' concern.
    host.set("Bridge", "AllowedOrigins", "*");
  }

  // Navigates the page itself (not through the runner) and waits until the
  // host has finished its load handling for the new document.
  void NavigateAndWaitForLoad(const std::string& url) {
    const int loadsBefore = host.log_count(" OnLoadEventFired\r\n");
    CdpClient& cdp = host.app().cdp();
    const std::string reply =
        ReplyText(cdp.call(cdp.request("Page.navigate").params("{\"url\":" + JsonQuote(url) + "}"), kWaitMs));
    ASSERT_FALSE(Has(reply, "\"error\"")) << reply;
    ASSERT_TRUE(host.wait_log_count(" OnLoadEventFired\r\n", loadsBefore + 1, kWaitMs)) << url;
    ASSERT_TRUE(host.wait_eval("location.href", url, kWaitMs));
  }

  // What the page sees of the host after a load.
  void ExpectBridgeAndGlobals(const std::string& where) {
    EXPECT_EQ(host.eval("typeof window.nativeHost"), "function") << where;
    EXPECT_EQ(host.eval("typeof window.external.SetGlobalVar"), "function") << where;
    EXPECT_EQ(host.eval("window.external.GetLocation()"), host.eval("location.href")) << where;
    EXPECT_EQ(host.eval("window.external.GetGlobalVarSync('tok_a')"), "hello \"quoted\" \\ back") << where;
    EXPECT_EQ(host.eval("window.__GV.tok_b"), "second") << where;
  }

  static bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

  HttpTestServer server;
  BrowserHost host;
};

TEST_F(SessionE2E, StartUpAttachesAndInstallsTheBridge) {
  ASSERT_TRUE(host.start());
  EXPECT_FALSE(host.app().cdp().session().session_id.empty());
  EXPECT_FALSE(host.app().cdp().session().target_id.empty());
  EXPECT_TRUE(host.app().cdp().reader().running());
  EXPECT_TRUE(host.wait_log("CDP Ready & WM_APP_ADVANCE posted"));
  EXPECT_TRUE(host.wait_memo("CDP WS: ws://127.0.0.1:" + std::to_string(host.browser_port())));
  // The document that was there before the host attached gets the bridge
  // through its execution context.
  EXPECT_TRUE(host.wait_eval("typeof window.external.GetLocation", "function", kWaitMs));
  EXPECT_EQ(host.eval("typeof window.nativeHost"), "function");
  EXPECT_EQ(host.eval("window.external.GetLocation()"), "about:blank");
  // window.external is the bridge's own object, not the browser's.
  EXPECT_EQ(host.eval("Object.keys(window.external).length > 15"), "true");
  EXPECT_EQ(host.eval("window.external.GetGlobalVarSync('nothing')"), "");
  EXPECT_TRUE(host.wait_memo("CDP external bridge installed (all methods wired)"));
}

TEST_F(SessionE2E, BridgeCallRoundTripsThroughTheHost) {
  ASSERT_TRUE(host.start());
  NavigateAndWaitForLoad(server.url("/a1"));
  EXPECT_EQ(host.eval("window.external.GetGlobalVar('last_page')"), "a1");
  EXPECT_EQ(host.eval("window.external.SetGlobalVar('n', 0)"), "true");
  EXPECT_EQ(host.eval("window.external.GetGlobalVar('n')"), "0");
  EXPECT_EQ(host.eval("window.external.GetGlobalVar('missing').then(v => v === '' ? 'empty' : v)"), "empty");
  EXPECT_EQ(host.eval("window.external.CDP('Browser.getVersion').then(r => typeof r.result.product)"), "string");
  EXPECT_EQ(host.eval("window.__external_resolve('no-such-id', true, 1); 'ignored'"), "ignored");
}

TEST_F(SessionE2E, GlobalsReachEveryDocumentAcrossSitesAfterBindingCalls) {
  ASSERT_TRUE(host.start());
  // After a document that called the bridge come quiet documents: on the
  // same site, on another site (localhost is not 127.0.0.1: a new renderer
  // whose context ids start again) and back. The context the host
  // remembered from the call is gone in each of them.
  const std::string urls[] = {server.url("/a1"),     server.url("/q1"),     server.alt_url("/q2"),
                              server.url("/q3"),     server.alt_url("/b1"), server.alt_url("/q1"),
                              server.url("/q2")};
  for (const std::string& url : urls) {
    SCOPED_TRACE(url);
    NavigateAndWaitForLoad(url);
    ExpectBridgeAndGlobals(url);
  }
  EXPECT_EQ(host.eval("window.external.GetGlobalVar('last_page')"), "b1");
}

TEST_F(SessionE2E, StepScriptNavigatesAndAdvancesOnLoads) {
  host.home().write_cmd(server.url("/a1") + "\r\n" + server.alt_url("/q2") +
                        "\r\nwindow.external.SetGlobalVar('done', window.__GV.tok_b)\r\n");
  ASSERT_TRUE(host.start());
  ASSERT_TRUE(host.pump_until([&] { return host.app().runner.index() >= 3; }, kWaitMs));
  EXPECT_EQ(host.log_count("Advance - URL="), 2);
  EXPECT_FALSE(host.log_contains("WaitTimer: timeout"));
  EXPECT_TRUE(host.wait_eval("window.external.GetGlobalVar('done')", "second", kWaitMs));
}

TEST_F(SessionE2E, BrowserKilledUnderTheHostWithoutRelaunchEndsTheSession) {
  host.set("Browser", "Relaunch", "0");
  ASSERT_TRUE(host.start());
  NavigateAndWaitForLoad(server.url("/a1"));
  host.kill_browser();
  ASSERT_TRUE(host.pump_until([this] { return !host.app().cdp().reader().running(); }, kWaitMs));
  EXPECT_TRUE(host.wait_log("TCDPReaderThread Execute: end"));
  EXPECT_TRUE(host.log_contains("TCDPReaderThread: empty msg → break") ||
              host.log_contains("TCDPReaderThread: exception → notify error"));
  ASSERT_TRUE(host.wait_log("Browser lost: "));
  EXPECT_EQ(lw::WorstFailure(), lw::ExitStatus::kBrowserLost);
  // The session is gone: later work fails or does nothing; nothing hangs.
  EXPECT_TRUE(host.app().cdp().session().session_id.empty());
  EXPECT_FALSE(host.app().cdp().connection().connected());
  EXPECT_THROW(host.eval("1"), std::exception);
  EXPECT_FALSE(host.browser_running());
  EXPECT_FALSE(host.app().closed);  // Quit=0: the host stays up
}

TEST_F(SessionE2E, QuitClosesTheBrowserAndSavesTokens) {
  host.set("Browser", "Quit", "1");
  host.home().write_cmd(server.url("/a1") + "\r\n");
  ASSERT_TRUE(host.start());
  ASSERT_TRUE(host.pump_until([&] { return host.app().closed; }, kWaitMs));
  const std::string log = host.log();
  EXPECT_TRUE(Has(log, "CloseBrowserAndExit - send: {\"id\":2001,\"method\":\"Target.closeTarget\""));
  EXPECT_TRUE(Has(log, "CloseBrowserAndExit - WS closed"));
  EXPECT_FALSE(Has(log, "CloseBrowserAndExit EX"));
  EXPECT_FALSE(host.app().cdp().reader().running());
  EXPECT_FALSE(host.app().cdp().connection().connected());
  EXPECT_TRUE(Has(host.home().read("token.txt"), "tok_b=second"));
  // A headless browser outlives its last page; the program's exit stops it.
  host.app().release_at_exit();
  EXPECT_FALSE(host.browser_running());
}

TEST_F(SessionE2E, QuitFromThePage) {
  ASSERT_TRUE(host.start());
  NavigateAndWaitForLoad(server.url("/a1"));
  // The Quit may close the connection before this evaluation is answered,
  // which now fails the evaluation instead of yielding a value: either way
  // the host must close.
  try {
    host.eval("window.external.Quit(); 'sent'");
  } catch (...) {
  }
  ASSERT_TRUE(host.pump_until([&] { return host.app().closed; }, kWaitMs));
  EXPECT_TRUE(host.log_contains("CloseBrowserAndExit - WS closed"));
  EXPECT_FALSE(host.app().cdp().reader().running());
}

// Start-up is where the first load can slip by: every fresh host must see
// its first navigation's load and go on to the next step. A handful of runs
// here; LW_STARTUP_RUNS=200 makes it the stress run.
TEST(StartUpStressE2E, EveryStartUpSeesItsFirstLoad) {
  const char* env = std::getenv("LW_STARTUP_RUNS");
  const int runs = env ? std::max(1, std::atoi(env)) : 3;
  HttpTestServer server;
  server.serve("/first", "text/html", Page("first", false));
  int missed = 0;
  for (int run = 0; run < runs; ++run) {
    BrowserHost host;
    host.home().write_cmd(server.url("/first") + "\r\nwindow.__second = 1\r\n");
    ASSERT_TRUE(host.start()) << "run " << run;
    // Timeout=0: without the load event the first step would wait for ever.
    if (!host.pump_until([&] { return host.app().runner.index() >= 2; }, kWaitMs)) {
      ++missed;
      ADD_FAILURE() << "run " << run << ": first load not seen\n" << host.log();
    }
  }
  EXPECT_EQ(missed, 0) << "of " << runs << " start-ups";
}

}  // namespace
}  // namespace lwtest
