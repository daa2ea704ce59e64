// The reader: every message reaches the window thread whole and in
// order; the end of the connection and a receive failure end it as logged.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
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
  // The window thread's loop is left alone meanwhile.
  static bool WaitWithoutPumping(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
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

// A flood the window thread has not handled yet holds the reading back (the
// host's memory stays bounded), loses nothing once handled, and a stop while
// the reading is held ends it at once, not after the close's grace.
TEST_F(ReaderThreadTest, AFloodTheWindowHasNotHandledHoldsTheReadingBack) {
  constexpr int kFlood = CdpReader::kMaxQueuedMessages * 3;
  for (int i = 0; i < kFlood; ++i)
    ws->push_incoming(R"({"method":"Runtime.consoleAPICalled","params":{"n":)" + std::to_string(i) + "}}");
  Cdp().start_reader();
  ASSERT_TRUE(WaitWithoutPumping([&] { return ws->receive_calls() >= CdpReader::kMaxQueuedMessages; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // room to overrun, if it would
  EXPECT_LE(ws->receive_calls(), CdpReader::kMaxQueuedMessages + 1);

  ASSERT_TRUE(Loop().spin_until([&] { return static_cast<int>(MemoLines().size()) == kFlood; }, kWaitMs));
  const auto memo = MemoLines();
  for (int i = 0; i < kFlood; i += 97)
    EXPECT_EQ(memo[i], R"([console/log] {"method":"Runtime.consoleAPICalled","params":{"n":)" + std::to_string(i) + "}}");

  for (int i = 0; i < kFlood; ++i) ws->push_incoming(R"({"method":"Log.entryAdded","params":{}})");
  ASSERT_TRUE(WaitWithoutPumping([&] { return ws->receive_calls() >= kFlood + CdpReader::kMaxQueuedMessages; }));
  Cdp().reader().stop();
  EXPECT_FALSE(Cdp().reader().running());
  EXPECT_FALSE(Has(Log(), "StopReaderThread: receive not released"));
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
