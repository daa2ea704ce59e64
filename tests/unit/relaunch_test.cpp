// Recovery from the browser's loss without a browser: which events mean our
// page is gone, how often a lost browser is brought back, and how the
// reader reports a connection that ended by itself.
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "cdp/cdp_client.h"
#include "cdp/browser_loss.h"
#include "cdp/relaunch.h"
#include "support/cdp_fixture.h"

namespace lwtest {
namespace {

TEST(PageLossReason, OnlyEventsAboutOurPageCount) {
  struct Case {
    const char* message;
    const char* reason;  // part of the answer; "" = no loss
  };
  const Case cases[] = {
      {R"({"method":"Inspector.targetCrashed","params":{},"sessionId":"S1"})", "renderer crashed"},
      {R"({"method":"Inspector.targetCrashed","params":{},"sessionId":"PDF"})", ""},
      {R"({"method":"Target.targetCrashed","params":{"targetId":"T1","status":"crashed"}})", "renderer crashed"},
      {R"({"method":"Target.targetDestroyed","params":{"targetId":"T1"}})", "page was closed"},
      {R"({"method":"Target.targetDestroyed","params":{"targetId":"OTHER"}})", ""},
      {R"({"method":"Target.detachedFromTarget","params":{"sessionId":"S1","targetId":"T1"}})", "detached"},
      {R"({"method":"Target.detachedFromTarget","params":{"sessionId":"PDF"}})", ""},
      // A result that merely mentions an event is no event.
      {R"({"id":5,"result":{"method":"Inspector.targetCrashed"},"sessionId":"S1"})", ""},
  };
  for (const Case& c : cases) {
    const std::string why = PageLossReason(*ParseJson(c.message), "T1", "S1");
    if (*c.reason)
      EXPECT_NE(why.find(c.reason), std::string::npos) << c.message << " -> " << why;
    else
      EXPECT_EQ(why, "") << c.message;
  }
  // Before a session exists nothing is ours.
  EXPECT_EQ(PageLossReason(*ParseJson(cases[0].message), "", ""), "");
}

class RelaunchTest : public CdpFixture {
 protected:
  BrowserRelaunch Make(bool enabled, int limit) {
    return BrowserRelaunch(enabled, limit,
                           RelaunchHooks{[this] { ++drops; },
                                         [this] {
                                           const bool ok = starts.empty() ? true : starts.front();
                                           if (!starts.empty()) starts.pop_front();
                                           ++startCalls;
                                           return ok;
                                         },
                                         [this] { ++restored; }, [this](const std::string& why) { gaveUp.push_back(why); },
                                         [this] { return closing; }});
  }
  bool closing = false;
  int drops = 0, startCalls = 0, restored = 0;
  std::deque<bool> starts;  // results of the next starts; true when empty
  std::vector<std::string> gaveUp;
};

// A SIGTERM that arrives while the loss is being handled must not start one
// more browser just to close it (or leave it behind).
TEST_F(RelaunchTest, NoBrowserIsStartedOnceTheHostIsClosing) {
  BrowserRelaunch relaunch = Make(true, 3);
  relaunch.on_loss("lost");
  closing = true;
  Drain();
  EXPECT_EQ(startCalls, 0);
  EXPECT_EQ(restored, 0);
  EXPECT_TRUE(Has(Log(), "Relaunch skipped: the host is closing"));
}

TEST_F(RelaunchTest, RelaunchesWithinTheLimitThenGivesUp) {
  BrowserRelaunch relaunch = Make(true, 2);
  relaunch.on_loss("first");
  EXPECT_EQ(drops, 1);
  EXPECT_EQ(startCalls, 0);  // not inside the notice: after the waits unwound
  Drain();
  EXPECT_EQ(startCalls, 1);
  EXPECT_EQ(restored, 1);
  EXPECT_TRUE(Has(Log(), "Browser relaunched (1/2) after: first"));

  // A start that fails is tried again while the limit allows, then given up.
  starts = {false};
  relaunch.on_loss("second");
  Drain();
  EXPECT_EQ(startCalls, 2);
  EXPECT_EQ(restored, 1);
  ASSERT_EQ(gaveUp.size(), 1u);
  EXPECT_TRUE(Has(gaveUp[0], "browser lost (second) and could not be started again (2/2"));

  relaunch.on_loss("third");
  Drain();
  EXPECT_EQ(startCalls, 2);
  ASSERT_EQ(gaveUp.size(), 2u);
  EXPECT_TRUE(Has(gaveUp[1], "not relaunched: [Browser] RelaunchLimit=2 reached"));
}

TEST_F(RelaunchTest, SwitchedOffItGivesUpAtOnce) {
  BrowserRelaunch relaunch = Make(false, 3);
  relaunch.on_loss("gone");
  Drain();
  EXPECT_EQ(drops, 1);
  EXPECT_EQ(startCalls, 0);
  ASSERT_EQ(gaveUp.size(), 1u);
  EXPECT_EQ(gaveUp[0], "browser lost (gone); not relaunched: [Browser] Relaunch=0");
}

// Notices of one session count once; notices of a session already replaced,
// or of one the host is closing, do not count at all.
TEST_F(RelaunchTest, EachSessionIsLostOnce) {
  bool wanted = true;
  std::vector<std::string> losses;
  Cdp().loss().set_handler([&] { return wanted; }, [&](const std::string& why) { losses.push_back(why); });
  const int first = Cdp().loss().generation();
  Cdp().loss().notice(first, "process ended");
  Cdp().loss().notice(first, "connection ended");
  EXPECT_EQ(losses, std::vector<std::string>{"process ended"});
  EXPECT_TRUE(Cdp().loss().lost());
  EXPECT_NE(Cdp().loss().generation(), first);

  Cdp().loss().watch(nullptr);  // the next session is ready
  Cdp().loss().notice(first, "late notice of the old one");
  wanted = false;
  Cdp().loss().notice(Cdp().loss().generation(), "closing on purpose");
  EXPECT_EQ(losses.size(), 1u);
  EXPECT_FALSE(Cdp().loss().lost());
  Cdp().loss().set_handler(nullptr, nullptr);
}

TEST_F(RelaunchTest, ReaderReportsAConnectionThatEndedByItselfAndDiscardsWhatItQueued) {
  std::vector<std::string> losses;
  Cdp().loss().set_handler(nullptr, [&](const std::string& why) { losses.push_back(why); });
  ws->push_incoming(R"({"method":"Log.entryAdded","params":{"n":1}})");
  ws->end_incoming();
  Cdp().start_reader();
  ASSERT_TRUE(Loop().spin_until([&] { return !losses.empty(); }, kWaitMs));
  EXPECT_EQ(losses, std::vector<std::string>{"the connection to the browser ended"});
  EXPECT_TRUE(MemoHas("[console/log] "));  // what came before the end still counts
  Cdp().reader().stop();

  // A reader stopped on purpose reports nothing; one discarded drops what
  // it posted but the window thread has not handled yet.
  Cdp().loss().watch(nullptr);
  auto second = std::make_shared<FakeWebSocket>();
  Cdp().connection() = CdpConnection(second);
  second->push_incoming(R"({"method":"Log.entryAdded","params":{"n":2}})");
  Cdp().start_reader();
  ASSERT_TRUE(second->wait_for_blocked_receive(kWaitMs));  // the message is posted by now
  Cdp().reader().discard();
  Drain();
  EXPECT_FALSE(MemoHas(R"("n":2)"));
  EXPECT_EQ(losses.size(), 1u);
  Cdp().loss().set_handler(nullptr, nullptr);
}

}  // namespace
}  // namespace lwtest
