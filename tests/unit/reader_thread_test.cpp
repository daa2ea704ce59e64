// The reader: every message reaches the window thread whole and in
// order; the end of the connection and a receive failure end it as logged.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/cdp_fixture.h"

namespace lwtest {
namespace {

class ReaderThreadTest : public CdpFixture {
 protected:
  void TearDown() override {
    Cdp().reader().stop();
    CdpFixture::TearDown();
  }
  bool WaitEnded() {
    return Loop().spin_until([this] { return !Cdp().reader().running(); }, kWaitMs);
  }
};

TEST_F(ReaderThreadTest, PostsEveryMessageWholeInOrderAndEndsOnClose) {
  const std::string big = R"({"method":"Runtime.consoleAPICalled","params":{"x":")" + std::string(5 << 20, 'z') + "\"}}";
  const std::string accented = R"({"method":"Log.entryAdded","params":{"t":"é😀"}})";
  ws->push_incoming(R"({"method":"Runtime.consoleAPICalled","params":{"n":1}})");
  ws->push_incoming(big);
  ws->push_incoming(accented);
  ws->end_incoming();
  Cdp().start_reader();
  Cdp().start_reader();  // a second start adds no thread
  ASSERT_TRUE(WaitEnded());
  Drain();
  const auto memo = MemoLines();
  ASSERT_EQ(memo.size(), 3u);
  EXPECT_EQ(memo[0], R"([console/log] {"method":"Runtime.consoleAPICalled","params":{"n":1}})");
  // The memo shows the start of a large message and its whole length.
  EXPECT_TRUE(memo[1] == "[console/log] " + big.substr(0, kLogExcerptBytes) + "... (" + std::to_string(big.size()) +
                             " bytes)");
  EXPECT_EQ(memo[2], "[console/log] " + accented);
  const std::string log = Log();
  EXPECT_EQ(CountIn(log, "TCDPReaderThread ctor: hwnd=00000000"), 1);
  EXPECT_EQ(CountIn(log, "TCDPReaderThread Execute: start"), 1);
  EXPECT_EQ(CountIn(log, "TCDPReaderThread: PostMessage(WM_CDPMSG)"), 3);
  // Lengths count UTF-16 code units: é is one, the emoji two.
  EXPECT_TRUE(Has(log, "TCDPReaderThread WS_Recv returned, len=" + std::to_string(accented.size() - 3)));
  EXPECT_TRUE(Has(log, "TCDPReaderThread WS_Recv returned, len=0\r\n"));
  EXPECT_TRUE(Has(log, "TCDPReaderThread: empty msg → break"));
  EXPECT_TRUE(Has(log, "TCDPReaderThread Execute: end"));
  EXPECT_FALSE(MemoHas("[CDP] disconnected"));
  EXPECT_EQ(ws->receive_calls(), 4);
}

TEST_F(ReaderThreadTest, ReceiveFailureNotifiesTheWindow) {
  ws->push_incoming(R"({"method":"Log.entryAdded","params":{}})");
  ws->fail_receive(-5);
  Cdp().start_reader();
  ASSERT_TRUE(WaitEnded());
  Drain();
  EXPECT_TRUE(Has(Log(), "TCDPReaderThread: exception → notify error"));
  EXPECT_TRUE(Has(Log(), "TCDPReaderThread Execute: end"));
  const auto memo = MemoLines();
  ASSERT_EQ(memo.size(), 2u);
  EXPECT_EQ(memo[1], "[CDP] disconnected");
}

TEST_F(ReaderThreadTest, StopReleasesABlockedReceive) {
  Cdp().reader().stop();  // none yet: nothing happens
  Cdp().start_reader();
  ASSERT_TRUE(ws->wait_for_blocked_receive(kWaitMs));
  EXPECT_TRUE(Cdp().reader().running());
  Cdp().reader().stop();
  EXPECT_FALSE(Cdp().reader().running());
  EXPECT_EQ(ws->shutdown_calls(), 1);
  EXPECT_TRUE(Has(Log(), "TCDPReaderThread Execute: end"));
  Cdp().reader().stop();  // already gone
  EXPECT_EQ(ws->shutdown_calls(), 1);
}

TEST_F(ReaderThreadTest, StopAfterTheThreadEndedOnlyJoins) {
  ws->end_incoming();
  Cdp().start_reader();
  ASSERT_TRUE(WaitEnded());
  Cdp().reader().stop();
  EXPECT_EQ(ws->shutdown_calls(), 0);
  // A new start is possible once the old reader is gone.
  Cdp().start_reader();
  EXPECT_EQ(CountIn(Log(), "TCDPReaderThread ctor"), 2);
}

}  // namespace
}  // namespace lwtest
