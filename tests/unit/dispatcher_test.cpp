// The bridge's method table: its answers, unreadable requests,
// raw CDP forwarding, failures turned into rejections, nested calls and the
// origin allow-list. Requests arrive as binding events on the real dispatch
// path; Chromium's replies are scripted on the fake WebSocket.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "cdp/cdp_client.h"
#include "steps/step_runner.h"
#include "bridge/bridge_answer.h"
#include "bridge/bridge.h"
#include "bridge/bridge_script.h"
#include "bridge/origin_allow_list.h"
#include "bridge/parsed_payload.h"
#include "bridge/trusted_origins.h"
#include "support/binding_event.h"
#include "support/cdp_fixture.h"

namespace lwtest {
namespace {

class DispatcherTest : public CdpFixture {
 protected:
  // Hands the bridge the binding event of `payload` and returns the answer
  // expressions sent.
  std::vector<std::string> Call(const std::string& payload, const std::string& session = "S1",
                                int context = 0) {
    const size_t before = ws->sent().size();
    host.bridge.on_binding_event(BindingCalled(payload, session, context));
    return AnswersSince(before);
  }

  std::vector<std::string> AnswersSince(size_t before) const {
    std::vector<std::string> out;
    const auto sent = ws->sent();
    for (size_t i = before; i < sent.size(); ++i) {
      const auto msg = ParseJson(sent[i]);
      if (!msg || !msg->contains("params")) continue;
      const std::string expr = MemberText((*msg)["params"], "expression");
      if (Has(expr, "__external_resolve")) out.push_back(expr);
    }
    return out;
  }

  static std::string Expect(const std::string& id, bool ok, const std::string& payload) {
    return BridgeAnswerExpression(id, ok, payload);
  }
};

TEST_F(DispatcherTest, MethodTableAnswers) {
  struct Case {
    const char* payload;
    bool ok;
    std::string answer;
  } cases[] = {
      {R"({"id":"s","method":"SetGlobalVar","params":{"key":"k","value":"v1"}})", true, "true"},
      {R"({"id":"g","method":"GetGlobalVar","params":{"key":"k"}})", true, "\"v1\""},
      {R"({"id":"m","method":"GetGlobalVar","params":{"key":"never set"}})", true, "\"\""},
      {R"({"id":"c","method":"getglobalvar","params":{"key":"k"}})", false, "\"unknown method\""},
      {R"({"id":"n","params":{"key":"k"}})", false, "\"unknown method\""},
      {R"({"id":"u","method":"NoSuchMethod"})", false, "\"unknown method\""},
      {R"({"id":"d","method":"StepDone"})", true, "\"ok\""},
      {R"({"id":"e","method":"execScript","params":{"key":""}})", true, "\"ok\""},
      // Work the host could not do is never answered "ok".
      {R"({"id":"x","method":"execScript","params":{"key":"none.js"}})", false,
       "\"include not found: include/none.js\""},
      {R"({"id":"y","method":"DownloadFile","params":{"url":"","path":"a.csv"}})", false,
       "\"empty url or filename\""},
  };
  for (const Case& c : cases) {
    const std::string id = ParsePayload(c.payload).id;
    const auto answers = Call(c.payload);
    ASSERT_EQ(answers.size(), 1u) << c.payload;
    EXPECT_EQ(answers[0], Expect(id, c.ok, c.answer)) << c.payload;
  }
  EXPECT_EQ(host.bridge.globals().at("k"), "v1");
  EXPECT_TRUE(Has(Log(), "OnBindingCalled method = [getglobalvar]"));
}

// A method the page offers without a row is answered "unknown method"; a
// row the page never calls is unreachable; a name twice in the table shadows
// its second row.
TEST(BridgeMethodTable, HoldsExactlyTheMethodsThePageScriptCalls) {
  const std::string& script = BridgeScript();
  const std::regex call(R"(callNative\('([A-Za-z0-9_]+)')");
  std::set<std::string> called;
  for (auto it = std::sregex_iterator(script.begin(), script.end(), call); it != std::sregex_iterator(); ++it)
    called.insert((*it)[1]);
  ASSERT_FALSE(called.empty());
  std::vector<std::string> rows = Bridge::method_names();
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(rows, std::vector<std::string>(called.begin(), called.end()));
}

// A capture is answered when Chromium's reply has been dealt with, not when
// the request goes out.
TEST_F(DispatcherTest, CapturesAreAnsweredWhenTheFileIsWritten) {
  EXPECT_TRUE(Call(R"({"id":"p","method":"SaveToPNG","params":{"path":"shot"}})").empty());
  EXPECT_TRUE(Call(R"({"id":"q","method":"SaveToPDF","params":{"path":"doc"}})").empty());
  const auto sent = ws->sent();
  ASSERT_EQ(sent.size(), 2u);
  const size_t before = sent.size();
  Deliver("{\"id\":" + std::to_string(IdOf(sent[1])) + R"(,"error":{"code":-32000,"message":"Printing failed"}})");
  Deliver("{\"id\":" + std::to_string(IdOf(sent[0])) + R"(,"result":{"data":"QQ=="}})");
  Drain();
  EXPECT_EQ(AnswersSince(before),
            (std::vector<std::string>{Expect("q", false, "\"Printing failed\""), Expect("p", true, "\"ok\"")}));
  EXPECT_EQ(home.read("out/shot.png"), "A");
}

TEST_F(DispatcherTest, UnreadablePayloadsGetNoAnswer) {
  for (const char* payload : {"", "not json", "[1,2]", "\"text\"", "42", "{\"id\":\"x\"", "null"}) {
    EXPECT_TRUE(Call(payload).empty()) << payload;
  }
  const std::string log = Log();
  EXPECT_TRUE(Has(log, "OnBindingCalled payload = not json"));
  EXPECT_FALSE(Has(log, "OnBindingCalled method ="));
}

TEST_F(DispatcherTest, OddRequestShapes) {
  host.bridge.globals()[""] = "under the empty key";
  // A numeric id is answered with its digits quoted.
  auto answers = Call(R"({"id":42,"method":"GetGlobalVar","params":{"key":"x"}})");
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0], R"(window.__external_resolve("42",true,"");)");
  // Params of the wrong kind read as empty parameters.
  for (const char* payload : {R"({"id":"a","method":"GetGlobalVar","params":"k"})",
                              R"({"id":"a","method":"GetGlobalVar","params":["k"]})",
                              R"({"id":"a","method":"GetGlobalVar"})"}) {
    answers = Call(payload);
    ASSERT_EQ(answers.size(), 1u) << payload;
    EXPECT_EQ(answers[0], Expect("a", true, "\"under the empty key\"")) << payload;
  }
  // An id with quotes and control characters keeps the expression valid.
  answers = Call(R"({"id":"q\"\\\n","method":"NoSuch"})");
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0], R"(window.__external_resolve("q\"\\\n",false,"unknown method");)");
  // A huge value round-trips whole.
  const std::string big(3 * 1024 * 1024, 'x');
  Call(Json({{"id", "b"}, {"method", "SetGlobalVar"}, {"params", {{"key", "big"}, {"value", big}}}}).dump());
  answers = Call(R"({"id":"b2","method":"GetGlobalVar","params":{"key":"big"}})");
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0], Expect("b2", true, "\"" + big + "\""));
}

TEST_F(DispatcherTest, EmptySessionRunsTheMethodButSendsNothing) {
  EXPECT_TRUE(Call(R"({"id":"s","method":"SetGlobalVar","params":{"key":"k","value":"v"}})", "").empty());
  EXPECT_EQ(host.bridge.globals()["k"], "v");
  EXPECT_TRUE(Has(Log(), "OnBindingCalled: empty sessionId, skip resolve"));
}

TEST_F(DispatcherTest, HandlerFailuresBecomeRejectionsWithTheMessage) {
  // A program name no file can have.
  std::string payload = R"({"id":"r","method":"RunProgram","params":{"exe":"a\u0000b","args":""}})";
  auto answers = Call(payload);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_TRUE(Has(answers[0], R"(window.__external_resolve("r",false,"Invalid path)")) << answers[0];

  // The send of a forwarded call fails.
  ws->fail_send_at(static_cast<int>(ws->send_calls()));
  answers = Call(R"({"id":"f","method":"CDP","params":{"cdpMethod":"Browser.getVersion"}})");
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0], Expect("f", false, "\"WebSocket send failed\""));
}

TEST_F(DispatcherTest, RawCdpForwardingTextsAndReplies) {
  ws->set_on_send([this](const std::string& sent) {
    if (Has(sent, "__external_resolve")) return;
    const int id = IdOf(sent);
    if (Has(sent, "Browser.getVersion"))
      Deliver("{\"id\":" + std::to_string(id) + R"(,"result":{"product":"Chrome/1"}})");
    else
      Deliver("{\"id\":" + std::to_string(id) + R"(,"error":{"code":-32601,"message":"'' wasn't found"},"sessionId":"P2"})");
  });
  // Browser level, no params given.
  auto answers = Call(R"({"id":"v","method":"CDP","params":{"cdpMethod":"Browser.getVersion","sessionId":""}})");
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0], Expect("v", true, R"({"id":101,"result":{"product":"Chrome/1"}})"));
  EXPECT_EQ(ws->sent()[0], R"({"id":101,"method":"Browser.getVersion","params":{}})");

  // Session level, an array as params and an empty method: sent as given,
  // and Chromium's error comes back whole with ok true.
  const size_t before = ws->sent().size();
  answers = Call(R"({"id":"w","method":"CDP","params":{"cdpMethod":"","cdpParams":[1,"a\"b"],"sessionId":"P2"}})");
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(ws->sent()[before], R"({"id":103,"sessionId":"P2","method":"","params":[1,"a\"b"]})");
  EXPECT_EQ(answers[0],
            Expect("w", true, R"({"id":103,"error":{"code":-32601,"message":"'' wasn't found"},"sessionId":"P2"})"));
  const std::string log = Log();
  EXPECT_TRUE(Has(log, "CDP forward req = {\"id\":101"));
  EXPECT_TRUE(Has(log, "CDP session forward res = {\"id\":103"));
}

TEST_F(DispatcherTest, RawCdpTimeOutAnswersTheTimeOutObject) {
  const auto answers = Call(R"({"id":"t","method":"CDP","params":{"cdpMethod":"Never.answered"}})");
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0], Expect("t", true, R"({"error":"timeout"})"));
}

// The first call waits for Chromium; meanwhile a second call arrives and is
// answered first. Both get their own answers.
TEST_F(DispatcherTest, NestedCallsAreAnsweredInReverseOrder) {
  int firstId = 0;
  ws->set_on_send([&](const std::string& sent) {
    if (Has(sent, "First.method")) {
      firstId = IdOf(sent);
      Deliver(BindingCalledText(R"({"id":"second","method":"CDP","params":{"cdpMethod":"Second.method"}})"));
    } else if (Has(sent, "Second.method")) {
      Deliver("{\"id\":" + std::to_string(IdOf(sent)) + R"(,"result":{"n":2}})");
      Deliver("{\"id\":" + std::to_string(firstId) + R"(,"result":{"n":1}})");
    }
  });
  Deliver(BindingCalledText(R"({"id":"first","method":"CDP","params":{"cdpMethod":"First.method"}})"));
  Drain(6);
  const auto answers = AnswersSince(0);
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0], Expect("second", true, R"({"id":102,"result":{"n":2}})"));
  EXPECT_EQ(answers[1], Expect("first", true, R"({"id":101,"result":{"n":1}})"));
}

TEST_F(DispatcherTest, StepReportsEndTheWaitingStep) {
  host.runner.set_waiting_for_load_for_testing(true);
  auto answers = Call(R"({"id":"f","method":"StepFail","params":{"error":"element missing"}})");
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0], Expect("f", true, "\"ok\""));
  EXPECT_FALSE(host.runner.waiting_for_load());
  EXPECT_TRUE(Has(Log(), "nativeHost: stepFail - element missing"));

  Call(R"({"id":"d","method":"StepDone"})");
  Drain();
  EXPECT_TRUE(Has(Log(), "WndProc:WM_APP_STEP_DONE"));
}

TEST_F(DispatcherTest, QuitSendsNoAnswer) {
  EXPECT_TRUE(Call(R"({"id":"q","method":"Quit"})").empty());
  EXPECT_TRUE(Has(Log(), "OnBindingCalled method = [Quit]"));
}

TEST_F(DispatcherTest, OnlyTrustedDocumentsAreServed) {
  host.settings.AllowedOrigins = "  http://good.test:8080/   https://listed.test ";
  host.bridge.trusted().trust_urls({"http://Steps.test:80/start?x=1"});
  Cdp().contexts_for_testing().remember_origin(5, "http://good.test:8080");
  Cdp().contexts_for_testing().remember_origin(6, "http://evil.test");
  Cdp().contexts_for_testing().remember_origin(7, "file://");
  Cdp().contexts_for_testing().remember_origin(8, "http://steps.test");
  Cdp().contexts_for_testing().remember_origin(9, "https://listed.test");
  const std::string set = R"({"id":"s","method":"SetGlobalVar","params":{"key":"who","value":"x"}})";
  for (int context : {5, 7, 8, 9}) EXPECT_EQ(Call(set, "S1", context), std::vector<std::string>{Expect("s", true, "true")});

  // Refused unread and unanswered: even a Quit or an unparseable payload.
  host.bridge.globals().clear();
  for (int context : {6, 0, 99}) {
    EXPECT_TRUE(Call(set, "S1", context).empty()) << context;
    EXPECT_TRUE(Call(R"({"id":"q","method":"Quit"})", "S1", context).empty());
  }
  EXPECT_TRUE(Call("not json", "S1", 6).empty());
  EXPECT_TRUE(host.bridge.globals().empty());
  const std::string log = Log();
  EXPECT_TRUE(Has(log, "OnBindingCalled: refused, origin not trusted: [http://evil.test] context=6 (8 bytes)"));
  EXPECT_TRUE(Has(log, "OnBindingCalled: refused, origin not trusted: [unknown] context=99"));
  EXPECT_EQ(CountIn(log, "OnBindingCalled payload = "), 4);
  EXPECT_FALSE(Has(log, "CloseBrowserAndExit"));

  // A reused context id takes the origin of its newest announcement.
  Cdp().contexts_for_testing().remember_origin(5, "http://evil.test");
  EXPECT_TRUE(Call(set, "S1", 5).empty());

  host.settings.AllowedOrigins = "*";
  EXPECT_EQ(Call(set, "S1", 6), std::vector<std::string>{Expect("s", true, "true")});
}

}  // namespace
}  // namespace lwtest
