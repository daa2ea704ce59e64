// A page of its own for one piece of work: the requests that open it (in a
// browser context of its own or in the default one) and close it again, the
// clean-up after a refused set-up, and what moving the page session does to
// a wait and to the events of the page left.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "cdp/browser_loss.h"
#include "cdp/separate_page.h"
#include "support/cdp_fixture.h"

namespace lwtest {
namespace {

class SeparatePageTest : public CdpFixture {
 protected:
  // Each request sent from `from` on, as method, its session ("@S9") and
  // the params that choose the page.
  std::vector<std::string> Requests(size_t from) const {
    std::vector<std::string> out;
    const std::vector<std::string> sent = ws->sent();
    for (size_t i = from; i < sent.size(); ++i) {
      const Json msg = *ParseJson(sent[i]);
      std::string line = MemberText(msg, "method");
      if (msg.contains("sessionId")) line += "@" + MemberText(msg, "sessionId");
      if (msg.contains("params") && !Has(line, "addScriptToEvaluateOnNewDocument")) line += " " + msg["params"].dump();
      out.push_back(line);
    }
    return out;
  }
};

TEST_F(SeparatePageTest, OpensSetUpAsTheFirstPageAndClosesWithItsContext) {
  Drain();  // what an earlier test in this process left posted sends first
  AnswerAsBrowser();
  struct Case {
    bool ownContext;
    std::vector<std::string> opened;
    std::string closed;
  };
  const std::vector<Case> cases = {
      {true,
       {R"(Target.createBrowserContext {"disposeOnDetach":true})",
        R"(Target.createTarget {"url":"about:blank","browserContextId":"C9"})",
        R"(Target.attachToTarget {"targetId":"T9","flatten":true})"},
       R"(Target.disposeBrowserContext {"browserContextId":"C9"})"},
      {false,
       {R"(Target.createTarget {"url":"about:blank"})", R"(Target.attachToTarget {"targetId":"T9","flatten":true})"},
       R"(Target.closeTarget {"targetId":"T9"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ownContext ? "own context" : "default context");
    const size_t from = ws->sent().size();
    const SeparatePage page = OpenSeparatePage(Cdp(), c.ownContext);
    std::vector<std::string> expected = c.opened;
    for (const char* setUp : {"Page.enable@S9", "Runtime.enable@S9", "Page.addScriptToEvaluateOnNewDocument@S9",
                              R"(Runtime.addBinding@S9 {"name":"nativeHost"})"})
      expected.push_back(setUp);
    EXPECT_EQ(Requests(from), expected);
    EXPECT_EQ(Cdp().session().session_id, "S9");
    EXPECT_EQ(Cdp().session().target_id, "T9");

    CloseSeparatePage(Cdp(), page);
    EXPECT_EQ(Requests(from + expected.size()), std::vector<std::string>{c.closed});
    EXPECT_EQ(Cdp().session().session_id, "S1");
    EXPECT_EQ(Cdp().session().target_id, "T1");
  }
}

TEST_F(SeparatePageTest, ARefusedSetUpClosesWhatWasMadeAndGoesBack) {
  AnswerAsBrowser("Runtime.enable");
  const size_t from = ws->sent().size();
  try {
    OpenSeparatePage(Cdp(), true);
    FAIL() << "no failure";
  } catch (const std::runtime_error& e) {
    EXPECT_TRUE(Has(e.what(), "Runtime.enable failed")) << e.what();
  }
  EXPECT_EQ(Requests(from).back(), R"(Target.disposeBrowserContext {"browserContextId":"C9"})");
  EXPECT_EQ(Cdp().session().session_id, "S1");
}

TEST_F(SeparatePageTest, LeavingAPageEndsItsWaitAtOnceAndSilencesItsEvents) {
  // The wait would last its whole time-out if the move went unnoticed.
  ws->set_on_send([this](const std::string&) { Loop().post([this] { Cdp().switch_session({"S9", "T9"}); }); });
  EXPECT_THROW(Cdp().call(TestRequest(150), 60000), BrowserLostError);
  ws->set_on_send(nullptr);

  // Events of the page left change nothing; those of the new page count.
  Cdp().contexts_for_testing().main_id = 0;
  Deliver(R"({"method":"Runtime.executionContextCreated","params":{"context":{"id":4,"origin":"","auxData":{"isDefault":true}}},"sessionId":"S1"})");
  Deliver(R"({"method":"Page.loadEventFired","params":{"timestamp":1},"sessionId":"S1"})");
  Drain();
  EXPECT_EQ(Cdp().contexts_for_testing().main_id, 0);
  EXPECT_FALSE(Has(Log(), "LoadEnd"));
  Deliver(R"({"method":"Page.loadEventFired","params":{"timestamp":2},"sessionId":"S9"})");
  Drain();
  EXPECT_TRUE(Has(Log(), "LoadEnd"));
}

}  // namespace
}  // namespace lwtest
