// Dispatch of incoming messages: the substring routing, the parsed branches,
// the execution-context bookkeeping and the page-load work, driven through
// a message as the reader delivers it.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "cdp/cdp_client.h"
#include "cdp/page_session.h"
#include "bridge/bridge.h"
#include "bridge/bridge_script.h"
#include "bridge/origin_allow_list.h"
#include "bridge/trusted_origins.h"
#include "cdp/cdp_client.h"
#include "cdp/waits.h"
#include "steps/page_load.h"
#include "support/cdp_fixture.h"

namespace lwtest {
namespace {

class DispatchTest : public CdpFixture {
 protected:
  void SetUp() override {
    CdpFixture::SetUp();
    // Every awaited evaluation is answered at once with undefined.
    ws->set_on_send([this](const std::string& sent) {
      if (Has(sent, "\"awaitPromise\":true"))
        Deliver("{\"id\":" + std::to_string(IdOf(sent)) + R"(,"result":{"result":{"type":"undefined"}}})");
    });
  }

  std::vector<std::string> SentWith(const std::string& part) const {
    std::vector<std::string> out;
    for (const auto& s : ws->sent())
      if (Has(s, part)) out.push_back(s);
    return out;
  }

  static std::string ContextCreated(const std::string& id, const std::string& isDefault,
                                    const std::string& origin = "") {
    return R"({"method":"Runtime.executionContextCreated","params":{"context":{"id":)" + id +
           R"(,"origin":")" + origin + R"(","name":"","uniqueId":"u","auxData":{"isDefault":)" + isDefault +
           R"(,"type":"default","frameId":"F"}}},"sessionId":"S1"})";
  }
};

TEST_F(DispatchTest, ReaderStoppedShowsOnlyTheMemoLine) {
  Cdp().post_failure();
  Drain();
  EXPECT_EQ(MemoLines(), std::vector<std::string>{"[CDP] disconnected"});
  EXPECT_TRUE(ws->sent().empty());
  EXPECT_TRUE(Has(Log(), "WndProc:WM_CDPMSG"));
}

TEST_F(DispatchTest, BindingRouteCallsTheDispatcherWithContextAndMemo) {
  Deliver(R"({"method":"Runtime.bindingCalled","params":{"name":"nativeHost","payload":"{\"id\":\"a1\",\"method\":\"GetGlobalVar\",\"params\":{\"key\":\"k\"}}","executionContextId":7},"sessionId":"S9"})");
  Drain();
  const std::string log = Log();
  EXPECT_TRUE(Has(log, "WndProc:executionContextId:7"));
  EXPECT_EQ(Cdp().contexts_for_testing().exec_id, 7);
  EXPECT_TRUE(MemoHas(R"([binding] {"id":"a1","method":"GetGlobalVar","params":{"key":"k"}})"));
  EXPECT_TRUE(Has(log, "OnBindingCalled payload = "));
  // The answer goes to the event's own session.
  const auto answers = SentWith("__external_resolve");
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_TRUE(Has(answers[0], R"("sessionId":"S9")"));
  // ... and into the calling context, which may be an iframe's.
  EXPECT_TRUE(Has(answers[0], R"(,"contextId":7}})"));
}

TEST_F(DispatchTest, AnswerForAContextThatIsGoneIsDropped) {
  auto callFrom = [this](int context) {
    Deliver(R"({"method":"Runtime.bindingCalled","params":{"name":"nativeHost","payload":"{\"id\":\"c)" +
            std::to_string(context) + R"(\",\"method\":\"GetGlobalVar\",\"params\":{}}","executionContextId":)" +
            std::to_string(context) + R"(},"sessionId":"S1"})");
  };
  Deliver(ContextCreated("7", "false"));
  Deliver(ContextCreated("8", "false"));
  Deliver(R"({"method":"Runtime.executionContextDestroyed","params":{"executionContextId":7}})");
  callFrom(7);
  callFrom(8);
  Deliver(R"({"method":"Runtime.executionContextsCleared","sessionId":"S1"})");
  callFrom(8);
  Drain();
  const auto answers = SentWith("__external_resolve");
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_TRUE(Has(answers[0], R"(\"c8\")"));
  EXPECT_TRUE(Has(Log(), "OnBindingCalled: context 7 gone, answer dropped (id=c7)"));
  EXPECT_TRUE(Has(Log(), "OnBindingCalled: context 8 gone, answer dropped (id=c8)"));
  // A context id that comes back in a new document is answered again.
  Deliver(ContextCreated("7", "false"));
  callFrom(7);
  Drain();
  EXPECT_EQ(SentWith("__external_resolve").size(), 2u);
}

TEST_F(DispatchTest, DeeplyNestedTextIsRefusedWithoutParsing) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  // A page's payload: the page is told, the log says why.
  const std::string payload = R"({"id":"1","method":"GetGlobalVar","params":)" + deep + "}";
  Deliver(R"({"method":"Runtime.bindingCalled","params":{"name":"nativeHost","payload":)" + JsonQuote(payload) +
          R"(,"executionContextId":5},"sessionId":"S1"})");
  // A CDP message nested as deeply is dropped with a line of its own.
  Deliver(R"({"method":"Some.event","params":)" + deep + "}");
  Drain();
  const auto answers = SentWith("__external_resolve");
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_TRUE(Has(answers[0], JsonQuote(R"(window.__external_resolve("1",false,"payload nested too deeply");)")));
  const std::string log = Log();
  EXPECT_TRUE(Has(log, "OnBindingCalled: payload nested deeper than 512 levels, refused (" +
                          std::to_string(payload.size()) + " bytes)"));
  EXPECT_TRUE(Has(log, "CDP message nested deeper than 512 levels, dropped: "));
  EXPECT_FALSE(Has(log, "OnBindingCalled method = "));
}

TEST_F(DispatchTest, PageTextIsLoggedAndEchoedInPartWithItsLength) {
  const std::string big(1024 * 1024, 'v');
  const std::string payload = R"({"id":"b","method":"SetGlobalVar","params":{"key":"big","value":")" + big + "\"}}";
  const size_t logBefore = Log().size();
  Deliver(R"({"method":"Runtime.bindingCalled","params":{"name":"nativeHost","payload":)" + JsonQuote(payload) +
          R"(},"sessionId":"S1"})");
  const std::string console =
      R"({"method":"Runtime.consoleAPICalled","params":{"type":"log","args":[{"type":"string","value":")" + big +
      "\"}]}}";
  Deliver(console);
  Drain();
  EXPECT_EQ(host.bridge.globals()["big"], big);  // the value itself is kept whole
  EXPECT_LT(Log().size() - logBefore, 64u * 1024);
  const std::string sizeNote = "... (" + std::to_string(payload.size()) + " bytes)";
  EXPECT_TRUE(Has(Log(), "OnBindingCalled payload = " + payload.substr(0, kLogExcerptBytes) + sizeNote));
  const auto memo = MemoLines();
  ASSERT_EQ(memo.size(), 2u);
  EXPECT_EQ(memo[0], "[binding] " + payload.substr(0, kLogExcerptBytes) + sizeNote);
  EXPECT_EQ(memo[1], "[console/log] " + console.substr(0, kLogExcerptBytes) + "... (" +
                         std::to_string(console.size()) + " bytes)");
}


TEST_F(DispatchTest, BindingRouteEdgeCases) {
  struct Case {
    const char* message;
    bool dispatched;
    bool memo;
  } cases[] = {
      // Name compared exactly at the top level.
      {R"({"method":"Runtime.bindingCalled","params":{"name":"NativeHost","payload":"p"},"sessionId":"S1"})", false, false},
      {R"({"method":"Runtime.bindingCalled","params":{"name":"other","payload":"p"},"sessionId":"S1"})", false, false},
      {R"({"method":"Runtime.bindingCalled","params":{"payload":"p"},"sessionId":"S1"})", false, false},
      {R"({"method":"Runtime.bindingCalled","params":{"name":"nativeHost")", false, false},
      // An empty payload still reaches the dispatcher, without a memo line.
      {R"({"method":"Runtime.bindingCalled","params":{"name":"nativeHost","payload":""},"sessionId":"S1"})", true, false},
      {R"({"method":"Runtime.bindingCalled","params":{"name":"nativeHost"},"sessionId":"S1"})", true, false},
  };
  for (const Case& c : cases) {
    const std::string before = Log();
    const size_t memoBefore = MemoLines().size();
    Deliver(c.message);
    Drain();
    const std::string added = Log().substr(before.size());
    EXPECT_EQ(Has(added, "OnBindingCalled payload = "), c.dispatched) << c.message;
    EXPECT_EQ(MemoLines().size() > memoBefore, c.memo) << c.message;
    // A message taken by the binding route never reaches the general dispatch.
    EXPECT_FALSE(Has(added, "ProcessCDPMessage")) << c.message;
  }
  EXPECT_EQ(Cdp().contexts_for_testing().exec_id, 0);
}

TEST_F(DispatchTest, WrappedBindingIsAcceptedWithoutLetterCase) {
  const std::string inner =
      R"({"method":"Runtime.bindingCalled","params":{"name":"NATIVEHOST","payload":"{\"type\":\"stepDone\"}","executionContextId":4}})";
  Deliver(R"({"method":"Target.receivedMessageFromTarget","params":{"sessionId":"X","message":)" +
          JsonQuote(inner) + "}}");
  Drain();
  const std::string log = Log();
  EXPECT_TRUE(Has(log, "ProcessCDPMessage: inner message = " + inner));
  EXPECT_TRUE(Has(log, "[bindingCalled] executionContextId=4"));
  EXPECT_TRUE(Has(log, R"(Runtime.bindingCalled payload={"type":"stepDone"})"));
  EXPECT_TRUE(Has(log, "nativeHost: stepDone"));
  EXPECT_EQ(Cdp().contexts_for_testing().exec_id, 4);
}

TEST_F(DispatchTest, WrappedResponseMatchesItsWaiter) {
  ws->set_on_send([this](const std::string& sent) {
    const std::string inner = "{\"id\":" + std::to_string(IdOf(sent)) + ",\"result\":{\"v\":1}}";
    Deliver(R"({"method":"Target.receivedMessageFromTarget","params":{"message":)" + JsonQuote(inner) + "}}");
  });
  EXPECT_EQ(ReplyText(Cdp().call(TestRequest(150), kWaitMs)), R"({"id":150,"result":{"v":1}})");
}

TEST_F(DispatchTest, RepliesReachTheirWaitersWhateverTheirValuesHold) {
  // Each value names an event that has a route of its own.
  const char* values[] = {
      R"({"method":"Page.loadEventFired"})",
      R"({"method":"Runtime.bindingCalled","params":{"name":"nativeHost","payload":"x"}})",
      R"({"method":"Page.lifecycleEvent","params":{"name":"load"}})",
      R"({"method":"Runtime.consoleAPICalled"})",
  };
  int id = 160;
  for (const char* value : values) {
    const std::string reply =
        "{\"id\":" + std::to_string(id) + R"(,"result":{"result":{"type":"object","value":)" + value + "}}}";
    ws->set_on_send([&](const std::string&) { Deliver(reply); });
    EXPECT_EQ(ReplyText(Cdp().call(TestRequest(id), kWaitMs)), reply) << value;
    ++id;
  }
  const std::string log = Log();
  EXPECT_FALSE(Has(log, "LoadEnd ロード完了イベント"));
  EXPECT_FALSE(Has(log, "OnLoadEventFired"));
  EXPECT_FALSE(Has(log, "OnBindingCalled"));
  EXPECT_TRUE(MemoLines().empty());
}

TEST_F(DispatchTest, ConsoleAndLogEntriesGoToTheMemo) {
  const std::string console = R"({"method":"Runtime.consoleAPICalled","params":{"type":"log","args":[]}})";
  const std::string entry = R"({"method":"Log.entryAdded","params":{"entry":{}}})";
  Deliver(console);
  Deliver(entry);
  Drain();
  EXPECT_EQ(MemoLines(), (std::vector<std::string>{"[console/log] " + console, "[console/log] " + entry}));
}

TEST_F(DispatchTest, UnreadableMessagesAreLoggedAndDropped) {
  const char* bad[] = {"not json", R"({"id":1,"result":)", "", "{\"a\":\"\xff\"}"};
  for (const char* text : bad) {
    Deliver(text);
    Drain();
    EXPECT_TRUE(Has(Log(), std::string("CDP JSON parse failed: ") + text)) << text;
  }
  // Valid JSON that is not an object: no line, no effect.
  const std::string before = Log();
  Deliver("[1,2]");
  Deliver("42");
  Drain();
  EXPECT_FALSE(Has(Log().substr(before.size()), "ProcessCDPMessage"));
  EXPECT_TRUE(ws->sent().empty());
}

TEST_F(DispatchTest, GiantResponseReachesItsWaiterWhole) {
  const std::string data(8 * 1024 * 1024, 'A');
  ws->set_on_send([&](const std::string&) { Deliver(R"({"id":170,"result":{"data":")" + data + "\"}}"); });
  const std::string reply = ReplyText(Cdp().call(TestRequest(170), kWaitMs));
  EXPECT_TRUE(reply == R"({"id":170,"result":{"data":")" + data + "\"}}");
}

TEST_F(DispatchTest, DefaultContextsGetTheBridgeOnce) {
  Deliver(ContextCreated("3", "true"));
  Deliver(ContextCreated("3", "true"));
  Deliver(ContextCreated("4", "false"));
  Deliver(ContextCreated("0", "true"));
  Deliver(ContextCreated("\"5\"", "true"));  // not a number: id 0
  Deliver(ContextCreated("6", "\"1\""));
  Drain();
  const std::string log = Log();
  EXPECT_TRUE(Has(log, "Runtime.executionContextCreated: id=3 isDefault=true"));
  EXPECT_TRUE(Has(log, "Runtime.executionContextCreated: id=4 isDefault=false"));
  EXPECT_TRUE(Has(log, "Runtime.executionContextCreated: id=0 isDefault=true"));
  EXPECT_TRUE(Has(log, "Runtime.executionContextCreated: id=6 isDefault=true"));
  EXPECT_EQ(CountIn(log, "InstallBridgeForContext:installed"), 1);
  const auto installs = SentWith("\"contextId\":");
  ASSERT_EQ(installs.size(), 2u);
  EXPECT_EQ(installs[0], "{\"id\":1001,\"sessionId\":\"S1\",\"method\":\"Runtime.evaluate\",\"params\":{\"expression\":" +
                             JsonQuote(BridgeScript()) + ",\"contextId\":3}}");
  EXPECT_TRUE(Has(installs[1], ",\"contextId\":6}}"));
  EXPECT_EQ(Cdp().contexts_for_testing().main_id, 6);
  EXPECT_EQ(Cdp().contexts_for_testing().bridged.size(), 2u);
}

TEST_F(DispatchTest, UntrustedDocumentsGetNoBridgeNoTokensAndDoNotBecomeTheCaller) {
  host.settings.AllowedOrigins = "";
  host.bridge.trusted().trust_urls({"http://127.0.0.1:8080/start"});
  Deliver(ContextCreated("3", "true", "http://127.0.0.1:8080"));
  Deliver(ContextCreated("4", "true", "http://evil.test"));
  Deliver(ContextCreated("5", "true", "http://evil.test"));  // its next document
  Deliver(R"({"method":"Runtime.bindingCalled","params":{"name":"nativeHost","payload":"{}","executionContextId":4},"sessionId":"S1"})");
  Drain();
  const auto installs = SentWith("\"contextId\":");
  ASSERT_EQ(installs.size(), 1u);
  EXPECT_TRUE(Has(installs[0], "\"contextId\":3}"));
  EXPECT_EQ(CountIn(Log(), "bridge withheld from http://evil.test: origin not trusted"), 1);
  EXPECT_EQ(Cdp().contexts_for_testing().exec_id, 0);

  // The token refill a load sends does nothing in a document of another origin.
  host.page_load.run();
  Drain();
  const auto refill = SentWith("if (!ok) return;\\nwindow.__GV = window.__GV || {};");
  ASSERT_EQ(refill.size(), 1u);
  EXPECT_TRUE(Has(refill[0], "location.origin === trusted[i]"));
  EXPECT_TRUE(Has(refill[0], "[\\\"http://127.0.0.1:8080\\\"]"));
}

// Each address as the browser reads it: the fault this guards against is
// a host read differently from the browser's, which trusts a site the user
// never named (the '\@' row) or withholds the bridge from the one they did.
TEST(TrustedOrigins, OriginOfUrlReadsAddressesAsTheBrowserDoes) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://127.0.0.1:8080/a?b#c", "http://127.0.0.1:8080"},
      {"HTTPS://Example.COM:443/", "https://example.com"},
      {"http://user:pw@host.test:80", "http://host.test"},
      {"http://127.0.0.1:8080\\@localhost:8080/", "http://127.0.0.1:8080"},
      {"http://user@evil.test@a.test/", "http://a.test"},
      {"http://127.1:8080/", "http://127.0.0.1:8080"},
      {"http://0x7f.0.0.1:8080/", "http://127.0.0.1:8080"},
      {"http://0177.0.0.01:8080/", "http://127.0.0.1:8080"},
      {"http://2130706433:8080/", "http://127.0.0.1:8080"},
      {"http://127.0.0.1.:8080/", "http://127.0.0.1:8080"},
      {"http://127.0.0.1:08080/", "http://127.0.0.1:8080"},
      {"http://%6cocalhost:8080/", "http://localhost:8080"},
      {"http:\\\\127.0.0.1:8080\\a", "http://127.0.0.1:8080"},
      {"http:127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"http:///nohost", "http://nohost"},
      {" \thttp://a\tb.test/ \n", "http://ab.test"},
      {"http://a.test:443/", "http://a.test:443"},
      {"http://a.test:/", "http://a.test"},
      {"ws://a.test:80/", "ws://a.test"},
      {"WSS://A.test:8443", "wss://a.test:8443"},
      {"http://[::1]:9000/x", "http://[::1]:9000"},
      {"http://[0:0::1]/x", "http://[::1]"},
      {"http://[2001:DB8:0:0:1:0:0:1]/", "http://[2001:db8::1:0:0:1]"},
      {"file:///home/u/a.html", "file://"},
      // what the browser refuses (or would read through IDNA) trusts nothing
      {"http://256.0.0.1/", ""},
      {"http://1.2.3.4.5/", ""},
      {"http://1.2.3.08/", ""},
      {"http://0x100000000/", ""},
      {"http://a.test:65536/", ""},
      {"http://a.test:8o/", ""},
      {"http://a.test:80:80/", ""},
      {"http://a b/", ""},
      {"http://%41%2f/", ""},
      {"http://b\xC3\xBC" "cher.example/", ""},
      {"http://[::1/", ""},
      {"http://", ""},
      {"about:blank", ""},
      {"data:text/html,<p>", ""},
      {"ftp://host/x", ""},
      {"127.0.0.1:8080", ""},
  };
  for (const auto& [url, origin] : cases) EXPECT_EQ(OriginOfUrl(url), origin) << url;
}

// AllowedOrigins entries are spelled by people; the browser reports one form.
TEST(TrustedOrigins, AllowedOriginsAreReadAsTheBrowserReadsThem) {
  const std::string setting = "HTTP://127.1:08080/ https://B.test:443 %6cocalhost intranet file:///";
  const std::map<int, std::string> announced;
  TrustedOrigins trusted([&] { return setting; }, [&](int id) -> const std::string& { return announced.at(id); });
  const std::pair<const char*, bool> cases[] = {
      {"http://127.0.0.1:8080", true}, {"https://b.test", true},       {"file://", true},
      {"http://localhost", false},     {"http://intranet", false},     {"http://127.0.0.1", false},
  };
  for (const auto& [reported, ok] : cases) EXPECT_EQ(trusted.origin_trusted(reported), ok) << reported;
  EXPECT_EQ(ParseAllowedOrigins(setting),
            (std::vector<std::string>{"http://127.0.0.1:8080", "https://b.test", "%6cocalhost", "intranet", "file://"}));
}

// A reported origin is read by the setting's own rule, and as one origin
// only; "*" in the setting trusts every context, an unknown one included.
TEST(TrustedOrigins, ReportedOriginsAgainstTheSetting) {
  std::string setting = " http://a.test\thttps://b.test/  ";
  const std::map<int, std::string> announced = {{1, "http://a.test"}, {2, "http://evil.test"}};
  TrustedOrigins trusted([&] { return setting; }, [&](int id) -> const std::string& { return announced.at(id); });
  trusted.trust_urls({"http://steps.test/start"});
  const std::pair<const char*, bool> cases[] = {
      {"http://a.test", true},     {"http://a.test/", true},   {" https://b.test ", true},
      {"https://b.test/", true},   {"http://steps.test", true}, {"file://", true},
      {"file:///", true},          {"http://evil.test", false}, {"http://a.test http://b.test", false},
      {"", false},                 {" \t ", false},             {"*", false},
      {"http://a.test:80", false}, {"https://a.test", false},
  };
  for (const auto& [reported, ok] : cases) EXPECT_EQ(trusted.origin_trusted(reported), ok) << "[" << reported << "]";
  EXPECT_TRUE(trusted.context_trusted(1));
  EXPECT_FALSE(trusted.context_trusted(2));
  EXPECT_FALSE(trusted.context_trusted(0));
  EXPECT_FALSE(trusted.everything());
  setting = "http://a.test *";
  EXPECT_TRUE(trusted.everything());
  EXPECT_TRUE(trusted.context_trusted(2));
  EXPECT_TRUE(trusted.context_trusted(0));
  EXPECT_TRUE(trusted.origin_trusted("http://evil.test"));
}

// The browser's reply to an answer is known by its id alone and logged as
// any reply; a reply whose id only starts with the same digits still
// reaches its waiter.
TEST_F(DispatchTest, RepliesToAnswersAreKnownByTheirIdAlone) {
  Deliver(R"({"method":"Runtime.bindingCalled","params":{"name":"nativeHost","payload":"{\"id\":\"r\",\"method\":\"GetGlobalVar\",\"params\":{\"key\":\"k\"}}"},"sessionId":"S1"})");
  Drain();
  const auto answers = SentWith("__external_resolve");
  ASSERT_EQ(answers.size(), 1u);
  const int answerId = IdOf(answers[0]);
  const int waiterId = answerId * 10 + 1;
  const std::string waiterReply = "{\"id\":" + std::to_string(waiterId) + R"(,"result":{"v":1}})";
  ws->set_on_send([&](const std::string&) {
    Deliver("{\"id\":" + std::to_string(answerId) + R"(,"result":{"result":{"type":"undefined"}},"sessionId":"S1"})");
    Deliver(waiterReply);
  });
  EXPECT_EQ(ReplyText(Cdp().call(TestRequest(waiterId), kWaitMs)), waiterReply);
  Drain();
  const std::string log = Log();
  EXPECT_EQ(CountIn(log, "ProcessCDPMessage: response id=" + std::to_string(answerId) + "\r\n"), 1);
  EXPECT_TRUE(Has(log, "HandleCDPResponse matched id=" + std::to_string(waiterId)));
  EXPECT_FALSE(Has(log, "CDP JSON parse failed"));
}

TEST_F(DispatchTest, CallerContextIsForgottenWhenItsDocumentGoes) {
  auto bindingFrom = [this](int context) {
    Deliver(R"({"method":"Runtime.bindingCalled","params":{"name":"nativeHost","payload":"","executionContextId":)" +
            std::to_string(context) + R"(},"sessionId":"S1"})");
  };
  bindingFrom(7);
  Deliver(R"({"method":"Runtime.executionContextDestroyed","params":{"executionContextId":8,"executionContextUniqueId":"u"}})");
  Drain();
  EXPECT_EQ(Cdp().contexts_for_testing().exec_id, 7);
  Deliver(R"({"method":"Runtime.executionContextDestroyed","params":{"executionContextId":7,"executionContextUniqueId":"u"}})");
  Drain();
  EXPECT_EQ(Cdp().contexts_for_testing().exec_id, 0);
  bindingFrom(3);
  Deliver(R"({"method":"Runtime.executionContextsCleared","sessionId":"S1"})");
  Drain();
  EXPECT_EQ(Cdp().contexts_for_testing().exec_id, 0);
  EXPECT_TRUE(Has(Log(), "ExecJS context 3 gone (Runtime.executionContextsCleared)"));
  // The next refill goes to the page's default context.
  host.page.exec("x");
  EXPECT_FALSE(Has(ws->sent().back(), "contextId"));
}

TEST_F(DispatchTest, FailedInstallIsRetriedForTheSameId) {
  ws->fail_send_at(0);
  EXPECT_THROW(host.bridge.install_for_context("S1", 8), std::runtime_error);
  EXPECT_EQ(Cdp().contexts_for_testing().bridged.count(8), 0u);
  host.bridge.install_for_context("S1", 8);
  EXPECT_EQ(SentWith("\"contextId\":8").size(), 1u);
}

TEST_F(DispatchTest, NativeHostPayloads) {
  struct Case {
    const char* payload;
    const char* logLine;
    bool advances;
  } cases[] = {
      {R"({"type":"stepDone"})", "nativeHost: stepDone", true},
      {R"({"type":"stepFail","message":"boom"})", "nativeHost: stepFail - boom", true},
      {R"({"type":"stepFail"})", "nativeHost: stepFail - \r\n", true},
      {R"({"type":"other"})", "nativeHost: unknown type = other", false},
      {R"({"type":5})", "nativeHost: unknown type = \r\n", false},
      {"[1]", nullptr, false},
      {"nope", nullptr, false},
  };
  Cdp().session().session_id.clear();  // Advance then only logs that it ran
  for (const Case& c : cases) {
    const std::string before = Log();
    host.runner.set_waiting_for_load_for_testing(true);
    host.runner.load_timer_for_testing().set_interval(60000);
    host.runner.load_timer_for_testing().set_enabled(true);
    host.page_load.on_native_host_payload(c.payload);
    Drain();
    const std::string added = Log().substr(before.size());
    EXPECT_TRUE(Has(added, std::string("nativeHost payload: ") + c.payload)) << c.payload;
    if (c.logLine) {
      EXPECT_TRUE(Has(added, c.logLine)) << c.payload;
    }
    EXPECT_EQ(Has(added, "Advance - no CDP session"), c.advances) << c.payload;
    EXPECT_EQ(host.runner.waiting_for_load(), !c.advances) << c.payload;
    EXPECT_EQ(host.runner.load_timer_for_testing().enabled(), !c.advances) << c.payload;
  }
}

TEST_F(DispatchTest, StepDoneMessageClearsWaitingAndAdvances) {
  host.runner.set_waiting_for_load_for_testing(true);
  Cdp().session().session_id.clear();
  host.runner.post_step_done();
  Drain();
  EXPECT_FALSE(host.runner.waiting_for_load());
  EXPECT_TRUE(Has(Log(), "WndProc:WM_APP_STEP_DONE"));
  EXPECT_TRUE(Has(Log(), "Advance - no CDP session"));
}

TEST_F(DispatchTest, LoadEventRefillsGlobalsEscapedAndEndsTheWaitingStep) {
  host.tokens->set("tok_q", "a\"b\\c\r\nd\te");
  host.tokens->set("tok_plain", "v");
  host.tokens->lines().push_back("=no name");
  host.runner.set_waiting_for_load_for_testing(true);
  host.runner.load_timer_for_testing().set_interval(60000);
  host.runner.load_timer_for_testing().set_enabled(true);
  Cdp().contexts_for_testing().exec_id = 12;
  Deliver(R"({"method":"Page.loadEventFired","params":{"timestamp":1.5},"sessionId":"S1"})");
  Drain();
  EXPECT_FALSE(host.runner.waiting_for_load());
  EXPECT_FALSE(host.runner.load_timer_for_testing().enabled());
  const auto probes = SentWith("typeof window.external");
  ASSERT_EQ(probes.size(), 2u);
  EXPECT_TRUE(Has(probes[0], "[OnLoad start]"));
  EXPECT_TRUE(Has(probes[1], "[After LoadEnd]"));
  const auto refill = SentWith("window.__GV = window.__GV || {};");
  ASSERT_EQ(refill.size(), 1u);
  const auto request = ParseJson(refill[0]);
  ASSERT_TRUE(request);
  EXPECT_EQ((*request)["params"]["expression"],
            "window.__GV = window.__GV || {};\n"
            "window.__GV[\"tok_q\"] = \"a\\\"b\\\\c\\r\\nd\te\";\n"
            "window.__GV[\"tok_plain\"] = \"v\";\n");
  EXPECT_EQ((*request)["params"]["contextId"], 12);
  EXPECT_TRUE(Has(Log(), "OnLoadEventFired"));
}

TEST_F(DispatchTest, LoadEventWithoutWaitingStepDoesNotAdvance) {
  Cdp().session().session_id = "S1";
  Deliver(R"({"method":"Page.loadEventFired","params":{}})");
  Deliver(R"({"method":"Page.lifecycleEvent","params":{"name":"load"}})");
  Deliver(R"({"method":"Page.lifecycleEvent","params":{"name":"DOMContentLoaded"}})");
  Drain();
  EXPECT_EQ(CountIn(Log(), " OnLoadEventFired\r\n"), 2);
  EXPECT_FALSE(Has(Log(), "Advance"));
}

// A page whose console throws fails both probes: that must neither skip the
// globals nor hold the step to its time-out.
TEST_F(DispatchTest, ProbesThatThrowStillRefillTheGlobalsAndEndTheStep) {
  ws->set_on_send([this](const std::string& sent) {
    Deliver("{\"id\":" + std::to_string(IdOf(sent)) +
            R"(,"result":{"result":{"type":"object"},"exceptionDetails":{"text":"x"}}})");
  });
  host.runner.set_waiting_for_load_for_testing(true);
  host.page_load.run();
  Drain();
  EXPECT_FALSE(Has(Log(), "OnLoadEventFired Error"));
  EXPECT_FALSE(host.runner.waiting_for_load());
  EXPECT_EQ(SentWith("window.__GV").size(), 1u);
  EXPECT_EQ(SentWith("typeof window.external").size(), 2u);
}

TEST_F(DispatchTest, ExecJsTextAndContextChoice) {
  Cdp().contexts_for_testing().main_id = 2;
  host.page.exec("x=\"1\"");
  Cdp().contexts_for_testing().exec_id = 9;
  host.page.exec("y");
  const auto sent = ws->sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0],
            "{  \"id\":101,  \"sessionId\":\"S1\",  \"method\":\"Runtime.evaluate\",  "
            "\"params\":{\"expression\":\"x=\\\"1\\\"\",\"awaitPromise\":false}}");
  EXPECT_EQ(sent[1],
            "{  \"id\":102,  \"sessionId\":\"S1\",  \"method\":\"Runtime.evaluate\",  "
            "\"params\":{\"expression\":\"y\",\"awaitPromise\":false,\"contextId\":9}}");
  const std::string log = Log();
  EXPECT_TRUE(Has(log, "ExecJS_g_ExecContextId: 0\r\n"));
  EXPECT_TRUE(Has(log, "ExecJS_contextId: 2\r\n"));
  EXPECT_TRUE(Has(log, "ExecJS_StrGSession1: S1\r\n"));
  EXPECT_TRUE(Has(log, "ExecJS: " + sent[1]));
}

TEST_F(DispatchTest, ExecJsWithoutSessionOrConnection) {
  Cdp().session().session_id.clear();
  host.page.exec("x");
  EXPECT_TRUE(ws->sent().empty());
  EXPECT_FALSE(Has(Log(), "ExecJS"));
  Cdp().session().session_id = "S1";
  Cdp().connection() = CdpConnection();
  host.page.exec("x");
  EXPECT_TRUE(Has(Log(), "ExecJS error: "));
}

}  // namespace
}  // namespace lwtest
