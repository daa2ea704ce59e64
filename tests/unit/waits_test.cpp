// Correlation of requests and responses on the window thread: the waits
// pump the loop, so replies travel the real dispatch path (the reader's sink).
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "cdp/cdp_client.h"
#include "cdp/script_result.h"
#include "cdp/startup_reads.h"
#include "cdp/waits.h"
#include "support/cdp_fixture.h"

namespace lwtest {
namespace {

class WaitsTest : public CdpFixture {};

// The answer is handed in from inside the send, before the wait has begun, and must still find its
// entry. The caller gets the whole message, id and sessionId included, not just the result.
TEST_F(WaitsTest, ResponseReturnsWholeTextAndEntryIsRemoved) {
  ws->set_on_send([this](const std::string& sent) {
    if (IdOf(sent) == 101) Deliver(R"({"id":101,"result":{"x":1},"sessionId":"S1"})");
  });
  const std::string reply = ReplyText(Cdp().call(TestRequest(101), kWaitMs));
  EXPECT_EQ(reply, R"({"id":101,"result":{"x":1},"sessionId":"S1"})");
  EXPECT_TRUE(Cdp().pending_for_testing().empty());
  EXPECT_TRUE(Has(Log(), "HandleCDPResponse matched id=101"));
}

TEST_F(WaitsTest, TimeOutZeroChecksOnceAndGivesTheTimeoutText) {
  // The text is spelled out here to pin its exact wording; later tests compare with
  // kTimeoutResponse.
  EXPECT_EQ(ReplyText(Cdp().call(TestRequest(5), 0)), "{\"error\":\"timeout\"}");
  EXPECT_TRUE(Cdp().pending_for_testing().empty());
}

// The inner call runs on top of the outer one, from the loop that the outer wait is pumping. Its
// send hands in 201 first, so the outer reply arrives while the inner wait is the one running.
// That reply has to be kept for 201 until the inner call has returned, not dropped or given to
// 202.
TEST_F(WaitsTest, NestedWaitsAnsweredInReverseOrderEachGetTheirOwn) {
  std::string inner;
  ws->set_on_send([&](const std::string& sent) {
    if (IdOf(sent) == 201) {
      // While the outer call waits, a handler starts a wait of its own.
      Loop().post([&] { inner = ReplyText(Cdp().call(TestRequest(202), kWaitMs)); });
    } else if (IdOf(sent) == 202) {
      Deliver(R"({"id":201,"result":"outer"})");
      Deliver(R"({"id":202,"result":"inner"})");
    }
  });
  const std::string outer = ReplyText(Cdp().call(TestRequest(201), kWaitMs));
  EXPECT_EQ(outer, R"({"id":201,"result":"outer"})");
  EXPECT_EQ(inner, R"({"id":202,"result":"inner"})");
  EXPECT_TRUE(Cdp().pending_for_testing().empty());
}

TEST_F(WaitsTest, LateResponseAfterTimeOutIsDropped) {
  EXPECT_EQ(ReplyText(Cdp().call(TestRequest(301), 20)), kTimeoutResponse);
  Deliver(R"({"id":301,"result":{}})");
  Drain();
  EXPECT_TRUE(Cdp().pending_for_testing().empty());
  // The two log checks belong together: the reply did reach the message handling, and no waiter
  // was matched with it.
  EXPECT_TRUE(Has(Log(), "ProcessCDPMessage: response id=301"));
  EXPECT_FALSE(Has(Log(), "HandleCDPResponse matched"));
}

TEST_F(WaitsTest, FailedSendPropagatesAndLeavesNoEntry) {
  // Sends are counted from 0, so the first one fails. The exception passes through call(), which
  // must take its entry out on the way; otherwise 401 would stay pending with nobody waiting for
  // it.
  ws->fail_send_at(0);
  EXPECT_THROW(ReplyText(Cdp().call(TestRequest(401), kWaitMs)), std::runtime_error);
  EXPECT_TRUE(Cdp().pending_for_testing().empty());
}

TEST_F(WaitsTest, EndedConnectionEndsTheWaitKeepingWhatArrivedFirst) {
  // The reader posts the response and then ends: the response still counts.
  ws->set_on_send([this](const std::string& sent) {
    if (IdOf(sent) == 501) ws->push_incoming(R"({"id":501,"result":{}})");
    ws->end_incoming();
  });
  Cdp().start_reader();
  EXPECT_EQ(ReplyText(Cdp().call(TestRequest(501), kEvalJsTimeoutMs)), R"({"id":501,"result":{}})");
  // Nothing can answer any more: the wait gives up without its time-out.
  EXPECT_EQ(ReplyText(Cdp().call(TestRequest(502), kEvalJsTimeoutMs)), kTimeoutResponse);
  // A wait that ends with the connection returns the same text as one that runs out of time, so
  // the log line is what tells them apart.
  EXPECT_TRUE(Has(Log(), "SendAndWait: connection ended, id=502"));
  EXPECT_FALSE(Has(Log(), "SendAndWait: connection ended, id=501"));
  Cdp().reader().stop();
}

// The id counts only at the top level, not inside params, and its whole text must be the number:
// 77x and 77.5 do not match 77.
TEST_F(WaitsTest, OnlyANumericIdTextMatchesAWaiter) {
  struct Case {
    const char* response;
    bool matches;
  } cases[] = {
      {R"({"id":"abc","result":{}})", false},
      {R"({"id":"77x","result":{}})", false},
      {R"({"id":null,"result":{}})", false},
      {R"({"id":77.5,"result":{}})", false},
      {R"({"result":{},"params":{"id":77}})", false},
      {R"({"id":"77","result":{}})", true},  // the id is read through its text
      {R"({"id":77,"result":{}})", true},
  };
  for (const Case& c : cases) {
    ws->set_on_send([&](const std::string&) { Deliver(c.response); });
    // A reply that does not match leaves the call to run out, so those cases get 50 ms instead of
    // the full wait.
    const std::string reply = ReplyText(Cdp().call(TestRequest(77), c.matches ? kWaitMs : 50));
    EXPECT_EQ(reply, c.matches ? std::string(c.response) : std::string(kTimeoutResponse)) << c.response;
  }
}

TEST_F(WaitsTest, EvalJsRequestTextAndRendering) {
  std::string nextResult;
  ws->set_on_send([&](const std::string& sent) {
    Deliver("{\"id\":" + std::to_string(IdOf(sent)) + "," + nextResult + "}");
  });
  // The type decides the text. A string or number is taken from value and is empty when value is
  // absent, as with NaN; an object or undefined gives [object], and so does a null whose type is
  // object. A result without a type gives an empty text, and so does an error reply, which does
  // not throw.
  struct Case {
    const char* resultMembers;
    const char* rendered;
  } cases[] = {
      {R"("result":{"result":{"type":"string","value":"héllo \"q\""}})", "héllo \"q\""},
      {R"("result":{"result":{"type":"string"}})", ""},
      {R"("result":{"result":{"type":"number","value":42,"description":"42"}})", "42"},
      {R"("result":{"result":{"type":"number","value":2.5}})", "2.5"},
      {R"("result":{"result":{"type":"number","unserializableValue":"NaN"}})", ""},
      {R"("result":{"result":{"type":"boolean","value":true}})", "true"},
      {R"("result":{"result":{"type":"object","value":{"a":1}}})", "[object]"},
      // A returned value may carry the member a thrown exception is told by.
      {R"("result":{"result":{"type":"object","value":{"exceptionDetails":{"text":"x"}}}})", "[object]"},
      {R"("result":{"result":{"type":"undefined"}})", "[object]"},
      {R"("result":{"result":{"type":"object","subtype":"null","value":null}})", "[object]"},
      {R"("result":{"result":{"type":"null"}})", ""},
      {R"("result":{"result":{"value":1}})", ""},
      {R"("result":{"result":"flat"})", ""},
      {R"("error":{"code":-32000,"message":"No session"})", ""},
  };
  for (const Case& c : cases) {
    nextResult = c.resultMembers;
    EXPECT_EQ(host.page.evaluate("1"), c.rendered) << c.resultMembers;
  }
  const auto sent = ws->sent();
  ASSERT_FALSE(sent.empty());
  // The whole request is compared, runs of spaces included, so even a change of layout fails here.
  // 3001 is the id of the first evaluation in a fresh fixture.
  EXPECT_EQ(sent.front(),
            "{\"id\":3001, \"sessionId\":\"S1\", \"method\":\"Runtime.evaluate\", \"params\":{   "
            "\"expression\":\"1\",   \"awaitPromise\":true,   \"returnByValue\":true,   \"userGesture\":true }}");
}

TEST_F(WaitsTest, EvalJsEscapesTheScriptAndRaisesOnException) {
  std::string response;
  ws->set_on_send([&](const std::string& sent) {
    response = "{\"id\":" + std::to_string(IdOf(sent)) +
               R"(,"result":{"result":{"type":"object"},"exceptionDetails":{"text":"Uncaught"}}})";
    Deliver(response);
  });
  try {
    host.page.evaluate("throw \"a\\b\"\n");
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "JS exception: " + response);
  }
  // Parsing the request back shows that the quotes, the backslash and the line break were escaped:
  // the script that comes out equals the one put in.
  const auto request = ParseJson(ws->sent().front());
  ASSERT_TRUE(request);
  EXPECT_EQ((*request)["params"]["expression"], "throw \"a\\b\"\n");
}

TEST(ScriptExceptionReason, SaysWhatThePageSaid) {
  struct Case {
    const char* response;
    const char* reason;
  };
  // A description wins when there is one, cut at its first line break so that the stack is left
  // out; otherwise the text is followed by the thrown value, or stands alone. The second literal
  // needs the j delimiter because the )" after "in promise" would end a plain raw string.
  const Case cases[] = {
      {R"({"id":1,"result":{"result":{"type":"object"},"exceptionDetails":{"text":"Uncaught","exception":)"
       R"({"type":"object","description":"SyntaxError: Unexpected number\n    at <anonymous>:1:6"}}}})",
       "SyntaxError: Unexpected number"},
      {R"j({"id":1,"result":{"result":{},"exceptionDetails":{"text":"Uncaught (in promise)","exception":)j"
       R"({"type":"string","value":"nope"}}}})",
       "Uncaught (in promise) nope"},
      {R"({"id":1,"result":{"exceptionDetails":{"text":"Uncaught"}}})", "Uncaught"},
      {R"({"id":1,"result":{"result":{"type":"number","value":1}}})", ""},
      {"not json", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ScriptExceptionReason(c.response), c.reason) << c.response;
}

// call() answers a lost connection with kTimeoutResponse, an ordinary text. evaluate() must raise
// a ScriptError instead, so that a caller cannot take the missing answer for the script's result.
TEST_F(WaitsTest, EvaluationWithoutAnAnswerIsAFailureNeverAValue) {
  ws->set_on_send([this](const std::string&) { ws->end_incoming(); });
  Cdp().start_reader();
  try {
    host.page.evaluate("1");
    FAIL() << "no exception";
  } catch (const ScriptError& e) {
    EXPECT_EQ(e.reason(), "the connection to the browser ended before the script answered");
  }
  Cdp().reader().stop();
}

TEST_F(WaitsTest, SessionCommandText) {
  Cdp().command("Page.stopLoading", "{}");
  ASSERT_EQ(ws->sent().size(), 1u);
  EXPECT_EQ(ws->sent()[0], R"({"id":1001,"sessionId":"S1","method":"Page.stopLoading","params":{}})");
}

// The reader is not started here: SendAndReadReply is given the connection itself and has to pass
// over the event that comes before its reply. An empty text means the connection ended before a
// reply came.
TEST_F(WaitsTest, SendAndReadReplySkipsEventsAndEndsWithTheConnection) {
  ws->push_incoming(R"({"method":"Target.targetCreated","params":{}})");
  ws->push_incoming(R"({"id":1,"result":{"product":"X"}})");
  EXPECT_EQ(SendAndReadReply(Cdp().connection(), R"({"id":1,"method":"Browser.getVersion"})"),
            R"({"id":1,"result":{"product":"X"}})");
  ws->push_incoming(R"({"method":"E"})");
  ws->end_incoming();
  EXPECT_EQ(SendAndReadReply(Cdp().connection(), R"({"id":2})"), "");
}

TEST(GetTargets, PicksPagesInOrderAndHonoursTheFilter) {
  const std::string list =
      R"({"id":1001,"result":{"targetInfos":[)"
      R"({"targetId":"F","type":"iframe","url":"https://a/"},)"
      R"(7,)"
      R"({"targetId":"P0","type":"Page","url":"https://a/"},)"
      R"({"targetId":5,"type":"page","url":"https://a/"},)"
      R"({"targetId":"P1","type":"page","url":"https://one/"},)"
      R"({"targetId":"P2","type":"page","url":"https://two/x"},)"
      R"({"targetId":"P3","type":"page"}]}})";
  // The entries before P1 are skipped: an iframe, a bare 7, a type spelled Page, and a targetId
  // that is a number. The filter may match any part of the url, so "two" picks P2; when it matches
  // no page, the first page is taken rather than none.
  EXPECT_EQ(FirstPageTarget(list, ""), "P1");
  EXPECT_EQ(FirstPageTarget(list, "two"), "P2");
  EXPECT_EQ(FirstPageTarget(list, "nowhere"), "P1");
  EXPECT_EQ(FirstPageTarget(R"({"result":{"targetInfos":[{"targetId":"F","type":"iframe"}]}})", ""), "");
}

// A list that holds no page is not an error and gives an empty id, as above. Errors are for text
// that is not JSON and for JSON without a targetInfos array, which includes an error reply from
// the browser.
TEST(GetTargets, Errors) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"not json", "getTargets: JSON parse error"},
      {"", "getTargets: JSON parse error"},
      {"[1]", "getTargets: targetInfos missing"},
      {R"({"result":[]})", "getTargets: targetInfos missing"},
      {R"({"result":{"targetInfos":{}}})", "getTargets: targetInfos missing"},
      {R"({"error":{"code":1}})", "getTargets: targetInfos missing"},
  };
  for (const Case& c : cases) {
    try {
      FirstPageTarget(c.text, "");
      ADD_FAILURE() << "no error for " << c.text;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), c.error) << c.text;
    }
  }
}

}  // namespace
}  // namespace lwtest
