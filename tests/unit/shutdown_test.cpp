// Ordered shutdown and the browser close of the window's close handler.
#include <gtest/gtest.h>

#include <string>

#include "cdp/cdp_client.h"
#include "cdp/page_session.h"
#include "cdp/shutdown.h"
#include "support/cdp_fixture.h"

namespace lwtest {
namespace {

// Drives the ordered shutdown against a fake socket. CloseBrowserAndExit sends its two requests,
// ends the reader, closes the socket and posts the window's close, which takes effect when the
// test drains the loop. A failed send skips the reader and socket steps but still closes the
// window. The remaining tests cover the close handler and SendBrowserClose by themselves.
class ShutdownTest : public CdpFixture {
 protected:
  // A test may end with the reader still running, as after a failed send, so it is stopped before
  // the fixture is torn down.
  void TearDown() override {
    Cdp().reader().stop();
    CdpFixture::TearDown();
  }
};

TEST_F(ShutdownTest, ClosesTargetStopsReaderClosesSocketAndWindow) {
  Cdp().start_reader();
  // With the reader already blocked in a receive, the shutdown has to wake it before it can end.
  ASSERT_TRUE(ws->wait_for_blocked_receive(kWaitMs));
  CloseBrowserAndExit(Cdp());
  // The browser is asked to close while the socket still carries requests.
  ASSERT_EQ(ws->sent().size(), 2u);
  EXPECT_EQ(ws->sent()[0], R"({"id":2001,"method":"Target.closeTarget","params":{"targetId":"T1"}})");
  EXPECT_EQ(ws->sent()[1], R"({"id":999001,"method":"Browser.close"})");
  EXPECT_GE(ws->shutdown_calls(), 1);
  EXPECT_GE(ws->close_calls(), 1);
  EXPECT_FALSE(Cdp().reader().running());
  EXPECT_FALSE(Cdp().connection().connected());
  const std::string log = Log();
  const size_t quit = log.find(" Quit\r\n");
  const size_t begin = log.find("CloseBrowserAndExit - begin");
  const size_t send = log.find("CloseBrowserAndExit - send: {\"id\":2001,");
  const size_t browserClose = log.find("CloseBrowserAndExit - send: {\"id\":999001,");
  const size_t end = log.find("TCDPReaderThread Execute: end");
  const size_t closed = log.find("CloseBrowserAndExit - WS closed");
  // This one check covers the whole chain below: npos is the largest size_t, so an earlier line
  // that is missing breaks a comparison, while a missing last line would pass.
  ASSERT_NE(closed, std::string::npos);
  EXPECT_TRUE(quit < begin && begin < send && send < browserClose && browserClose < end && end < closed);
  // The posted close runs the window's close handler.
  EXPECT_FALSE(host.closed);
  Drain();
  EXPECT_TRUE(host.closed);
  EXPECT_TRUE(home.exists("token.txt"));
}

TEST_F(ShutdownTest, SecondCallSendsNothingAndStillCloses) {
  CloseBrowserAndExit(Cdp());
  CloseBrowserAndExit(Cdp());
  // Both requests come from the first call.
  EXPECT_EQ(ws->sent().size(), 2u);
  const std::string log = Log();
  EXPECT_EQ(CountIn(log, "CloseBrowserAndExit - begin"), 2);
  EXPECT_EQ(CountIn(log, "CloseBrowserAndExit - WS closed"), 2);
  EXPECT_FALSE(Has(log, "CloseBrowserAndExit EX"));
}

TEST_F(ShutdownTest, FailedSendLeavesReaderAndSocketButClosesTheWindow) {
  Cdp().start_reader();
  // Index 0 is the Target.closeTarget request, so the shutdown fails at its first send.
  ws->fail_send_at(0);
  CloseBrowserAndExit(Cdp());
  EXPECT_TRUE(Has(Log(), "CloseBrowserAndExit EX: WebSocket send failed"));
  EXPECT_TRUE(Cdp().reader().running());
  EXPECT_TRUE(Cdp().connection().connected());
  Drain();
  EXPECT_TRUE(host.closed);
  // The close handler then tries Browser.close on the open connection.
  EXPECT_EQ(ws->sent().back(), R"({"id":999001,"method":"Browser.close"})");
}

TEST_F(ShutdownTest, UserCloseSendsExactlyBrowserClose) {
  host.save_and_close_browser();
  ASSERT_EQ(ws->sent().size(), 1u);
  EXPECT_EQ(ws->sent()[0], R"({"id":999001,"method":"Browser.close"})");
}

TEST_F(ShutdownTest, BrowserCloseNeedsASessionAndAConnection) {
  // Each condition is broken in turn: no session, then a session whose send fails, then a session
  // without a connection.
  Cdp().session().session_id.clear();
  EXPECT_FALSE(SendBrowserClose(Cdp()));
  Cdp().session().session_id = "S1";
  ws->fail_send_at(0);
  EXPECT_FALSE(SendBrowserClose(Cdp()));
  EXPECT_TRUE(ws->sent().empty());
  Cdp().connection() = CdpConnection();
  EXPECT_FALSE(SendBrowserClose(Cdp()));
  EXPECT_FALSE(Has(Log(), "Browser.close"));
}

}  // namespace
}  // namespace lwtest
