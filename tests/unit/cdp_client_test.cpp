// The client's side of the wire: how a request is framed in each spelling
// the host sends, and what a lost browser's session leaves behind when the
// client renews it.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "cdp/browser_loss.h"
#include "cdp/cdp_client.h"
#include "cdp/cdp_request.h"
#include "support/cdp_fixture.h"

namespace lwtest {
namespace {

TEST(CdpRequestTest, EachSpellingFramesIdSessionMethodAndParams) {
  struct Case {
    RequestSpacing spacing;
    const char* session;
    const char* params;  // nullptr: none written
    const char* text;
  } cases[] = {
      {RequestSpacing::kCompact, "", nullptr, R"({"id":7,"method":"M.x"})"},
      {RequestSpacing::kCompact, "", "{}", R"({"id":7,"method":"M.x","params":{}})"},
      {RequestSpacing::kCompact, "S1", R"({"a":1})", R"({"id":7,"sessionId":"S1","method":"M.x","params":{"a":1}})"},
      {RequestSpacing::kSpaced, "S1", "{}", R"({"id":7, "sessionId":"S1", "method":"M.x", "params":{}})"},
      {RequestSpacing::kWide, "S1", "{}", R"({  "id":7,  "sessionId":"S1",  "method":"M.x",  "params":{}})"},
      {RequestSpacing::kSpaceBeforeMethod, "S1", "{}", R"({"id":7,"sessionId":"S1", "method":"M.x","params":{}})"},
      // A session a page names cannot break out of its string.
      {RequestSpacing::kCompact, "S\",\"x\":\"", nullptr, R"({"id":7,"sessionId":"S\",\"x\":\"","method":"M.x"})"},
  };
  for (const Case& c : cases) {
    CdpRequest request(7, "M.x", c.session, c.spacing);
    if (c.params) request.params(c.params);
    EXPECT_EQ(request.text(), c.text);
    EXPECT_EQ(request.text(), c.text) << "closing twice must not change the text";
    EXPECT_EQ(request.method(), "M.x");
  }
}

TEST(CdpRequestTest, ParamsWrittenInPiecesAndNotAfterTheClose) {
  CdpRequest request(3, "Runtime.evaluate", "S");
  request.params_text() += "{\"expression\":";
  request.params_text() += "\"1\"}";
  EXPECT_EQ(request.text(), R"({"id":3,"sessionId":"S","method":"Runtime.evaluate","params":{"expression":"1"}})");
  EXPECT_THROW(request.params_text(), std::logic_error);
}

class CdpClientTest : public CdpFixture {};

TEST_F(CdpClientTest, RequestsOfTheClientCarryItsIdsAndPageSession) {
  const CdpRequest first = Cdp().request("A");
  CdpRequest browser = Cdp().request_in("", "B", {.family = IdFamily::Command});
  EXPECT_EQ(first.id(), 101);
  EXPECT_EQ(browser.id(), 1001);
  EXPECT_EQ(browser.text(), R"({"id":1001,"method":"B"})");
  Cdp().command("Page.stopLoading");
  ASSERT_FALSE(ws->sent().empty());
  EXPECT_EQ(ws->sent().back(), R"({"id":1002,"sessionId":"S1","method":"Page.stopLoading"})");
}

// The relaunch renews the session while a wait of the lost one may still be
// on the stack: that wait must end, and the new session must neither reuse
// its id before it has unwound nor inherit anything else of the lost one.
TEST_F(CdpClientTest, RenewedSessionStartsAfreshWhileALostWaitUnwinds) {
  Cdp().contexts_for_testing().main_id = 4;
  Cdp().run_host_scripts_in(5);
  std::optional<int> idDuringUnwind;
  ws->set_on_send([&](const std::string& sent) {
    if (IdOf(sent) != 101) return;
    Loop().post([&] {
      Cdp().loss().notice(Cdp().loss().generation(), "test loss");
      Cdp().renew_session();
      idDuringUnwind = Cdp().request("Next").id();
    });
  });
  EXPECT_THROW(Cdp().call(Cdp().request("Lost"), kWaitMs), BrowserLostError);
  ASSERT_TRUE(idDuringUnwind);
  EXPECT_EQ(*idDuringUnwind, 102) << "the lost wait's id was handed out while it was still awaited";
  EXPECT_TRUE(Cdp().session().session_id.empty());
  EXPECT_EQ(Cdp().default_context_id(), 0);
  EXPECT_EQ(Cdp().host_script_context_id(), 0);
  EXPECT_TRUE(Cdp().pending_for_testing().empty());
  Cdp().renew_session();
  EXPECT_EQ(Cdp().request("First").id(), 101) << "a new browser sees the ids the first one saw";
}

TEST_F(CdpClientTest, HandlersSeeTheirEventsButNotATargetsRelayedLoad) {
  int seen = 0;
  std::string url;
  Cdp().on("Network.requestWillBeSent", [&](const CdpMessage& event) {
    ++seen;
    url = MemberText((*event.json)["params"]["request"], "url");
  });
  int loads = 0;
  Cdp().on("Page.loadEventFired", [&](const CdpMessage&) { ++loads; });
  Deliver(R"({"method":"Network.requestWillBeSent","params":{"request":{"url":"http://a.test/"}},"sessionId":"S1"})");
  Deliver(R"({"method":"Target.receivedMessageFromTarget","params":{"message":"{\"method\":\"Page.loadEventFired\",\"params\":{}}"}})");
  Deliver(R"({"method":"Page.loadEventFired","params":{}})");
  Drain();
  EXPECT_EQ(seen, 1);
  EXPECT_EQ(url, "http://a.test/");
  EXPECT_EQ(loads, 1) << "a target's relayed load was taken for the page's";
}

}  // namespace
}  // namespace lwtest
