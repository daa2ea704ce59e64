// Session start-up against a scripted browser: a loopback /json/version, a
// fake WebSocket answering the start-up requests, and /bin/true standing in
// for the browser executable.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cdp/cdp_client.h"
#include "cdp/page_session.h"
#include "bridge/bridge_script.h"
#include "cdp/launch.h"
#include "cdp/session_startup.h"
#include "support/cdp_fixture.h"
#include "support/http_test_server.h"

namespace lwtest {
namespace {

// Text that does not parse gives an empty name, which matches none of the scripted methods, so no
// answer is sent.
std::string MethodOf(const std::string& request) {
  const auto msg = ParseJson(request);
  return msg ? MemberText(*msg, "method") : "";
}

// The browser's own target always comes first, so a caller that simply took the first entry would
// fail. The id is 0 although start-up asks with 1001, so the reply cannot be matched by id.
std::string TargetList(bool withPage) {
  std::string list = R"({"targetId":"B","type":"browser","url":""})";
  if (withPage) list += R"(,{"targetId":"PAGE1","type":"page","url":"about:blank"})";
  return R"({"id":0,"result":{"targetInfos":[)" + list + "]}}";
}

// Runs the whole start-up without a real browser: settings.Port leads to the loopback server, its
// answer names the WebSocket address, and the fake socket replies to each request as it is sent.
// ScriptBrowser must be called before the start, because replies are produced from inside the
// send.
class StartupTest : public CdpFixture {
 protected:
  void SetUp() override {
    CdpFixture::SetUp();
    // Empties the connection and ids left by the base SetUp, so whatever the tests find afterwards
    // was put there by the start itself.
    Cdp().connection() = CdpConnection();
    Cdp().session().session_id.clear();
    Cdp().session().target_id.clear();
    devtools.serve("/json/version", "application/json",
                   R"({"Browser":"X","webSocketDebuggerUrl":"ws://127.0.0.1:9/devtools/browser/abc"})");
    host.settings.ChromeExe = "/bin/true";
    host.settings.ProfileDir = home.path() + "chrome_profile";
    host.settings.Port = devtools.port();
    host.check_browser_port = false;
  }

  void TearDown() override {
    // A successful start leaves the reader running, and it has to stop before the base class takes
    // down what it reads from.
    Cdp().reader().stop();
    CdpFixture::TearDown();
  }

  // Answers start-up requests the way Chromium does; `attachReply` is the
  // result member of the attach reply.
  void ScriptBrowser(std::string attachReply = R"({"sessionId":"SESS1"})") {
    // attachReply is captured by value because the handler outlives this call. The two reply
    // members are read through this at the moment of sending, so Page.enable can store a reply
    // that is pushed only later.
    ws->set_on_send([this, attachReply](const std::string& sent) {
      const std::string method = MethodOf(sent);
      const std::string id = std::to_string(IdOf(sent));
      if (method == "Browser.getVersion") {
        ws->push_incoming(R"({"id":1,"result":{"product":"Chrome/156"}})");
      } else if (method == "Target.getTargets") {
        ws->push_incoming(TargetList(true));
      } else if (method == "Target.attachToTarget") {
        // The event goes out before the reply, so the code waiting for the session id has to read
        // past it.
        ws->push_incoming(R"({"method":"Target.attachedToTarget","params":{"targetInfo":{"targetId":"PAGE1"}}})");
        ws->push_incoming("{\"id\":" + id + ",\"result\":" + attachReply + "}");
      } else if (method == "Page.enable") {
        // Chromium may answer the page domain last, after events of the
        // page; the first step must still wait for it.
        pageEnableReply = "{\"id\":" + id + ",\"result\":{},\"sessionId\":\"SESS1\"}";
      } else if (method == "Runtime.enable") {
        // The context event again precedes the reply. It must not be lost, since it is what leads
        // to the bridge being installed in the page already open.
        ws->push_incoming(kContextCreated);
        ws->push_incoming("{\"id\":" + id + ",\"result\":{},\"sessionId\":\"SESS1\"}");
      } else if (method == "Page.addScriptToEvaluateOnNewDocument") {
        ws->push_incoming("{\"id\":" + id + ",\"result\":{\"identifier\":\"1\"},\"sessionId\":\"SESS1\"}");
      } else if (method == "Runtime.addBinding") {
        ws->push_incoming(addBindingReply.empty() ? "{\"id\":" + id + ",\"result\":{},\"sessionId\":\"SESS1\"}"
                                                  : addBindingReply);
        // The Page.enable reply held back earlier goes out here, after that of the last request,
        // even when the binding was refused.
        ws->push_incoming(pageEnableReply);
      }
    });
  }

  static constexpr const char* kContextCreated =
      R"({"method":"Runtime.executionContextCreated","params":{"context":{"id":1,"origin":"://",)"
      R"("name":"","uniqueId":"u1","auxData":{"isDefault":true,"type":"default","frameId":"F"}}},"sessionId":"SESS1"})";
  std::string pageEnableReply;
  std::string addBindingReply;  // empty: success

  HttpTestServer devtools;
};

TEST_F(StartupTest, RequestsIdsAndStateOfASuccessfulStart) {
  ScriptBrowser();
  ASSERT_TRUE(host.try_start_session());
  const auto sent = ws->sent();
  std::vector<int> ids;
  std::vector<std::string> methods;
  for (const auto& s : sent) {
    ids.push_back(IdOf(s));
    methods.push_back(MethodOf(s));
  }
  // The ids from 1001 to 1005 follow the order of sending, while the version and binding requests
  // have fixed ids, 1 and 202.
  EXPECT_EQ(ids, (std::vector<int>{1, 1001, 1002, 1003, 1004, 1005, 202}));
  EXPECT_EQ(methods, (std::vector<std::string>{"Browser.getVersion", "Target.getTargets", "Target.attachToTarget",
                                               "Page.enable", "Runtime.enable",
                                               "Page.addScriptToEvaluateOnNewDocument", "Runtime.addBinding"}));
  EXPECT_EQ(sent[0], R"({"id":1,"method":"Browser.getVersion"})");
  EXPECT_EQ(sent[2], R"({"id":1002,"method":"Target.attachToTarget","params":{"targetId":"PAGE1","flatten":true}})");
  EXPECT_EQ(sent[3], R"({"id":1003,"sessionId":"SESS1","method":"Page.enable"})");
  EXPECT_EQ(sent[4], R"({"id":1004,"sessionId":"SESS1","method":"Runtime.enable"})");
  EXPECT_EQ(sent[6], R"({"id":202,"sessionId":"SESS1", "method":"Runtime.addBinding","params":{"name":"nativeHost"}})");
  // The registered source is the bridge script itself (line ends as LF).
  const auto addScript = ParseJson(sent[5]);
  ASSERT_TRUE(addScript);
  std::string expected = BridgeScript();
  // Escaping for the request drops every carriage return, so the expected text must lose them too
  // before the two are compared.
  std::erase(expected, '\r');
  EXPECT_EQ((*addScript)["params"]["source"], expected);

  EXPECT_EQ(Cdp().connection().url(), "ws://127.0.0.1:9/devtools/browser/abc");
  EXPECT_EQ(Cdp().session().target_id, "PAGE1");
  EXPECT_EQ(Cdp().session().session_id, "SESS1");
  EXPECT_TRUE(host.browser.ready);
  EXPECT_TRUE(host.browser.process != nullptr);
  EXPECT_TRUE(Cdp().reader().running());
  EXPECT_TRUE(MemoHas("CDP WS: ws://127.0.0.1:9/devtools/browser/abc"));
  EXPECT_TRUE(MemoHas(R"({"id":1,"result":{"product":"Chrome/156"}})"));
  EXPECT_TRUE(Has(Log(), "CDP Ready & WM_APP_ADVANCE posted"));

  // A second call sends nothing.
  EXPECT_TRUE(host.try_start_session());
  // sent is a copy taken after the first call, so equal sizes mean the second call added no
  // request.
  EXPECT_EQ(ws->sent().size(), sent.size());

  // The posted advance reaches the runner (empty script: nothing to do).
  Drain();
  EXPECT_EQ(host.runner.index(), 0);
}

TEST_F(StartupTest, TheFirstStepWaitsUntilThePageIsSetUp) {
  ScriptBrowser();
  ASSERT_TRUE(host.try_start_session());
  Drain();
  // Every set-up reply, the page domain's last of all, was read before the
  // session was declared ready: the reader found none of them left.
  const std::string log = Log();
  EXPECT_TRUE(Has(log, "ProcessCDPMessage: response id=1003"));
  // A count of zero means the reader thread received no message: the start had already consumed
  // every scripted one.
  EXPECT_EQ(CountIn(log, "TCDPReaderThread WS_Recv returned"), 0);
  // The page's event read meanwhile was handed on, not dropped: the
  // document that was already there gets the bridge.
  EXPECT_TRUE(Has(log, "Runtime.executionContextCreated: id=1 isDefault=true"));
  EXPECT_EQ(CountIn(log, "InstallBridgeForContext send: "), 1);
}

TEST_F(StartupTest, SetUpThatIsRefusedOrUnansweredFailsTheStart) {
  // The id must be 202 for the error to count as the answer to Runtime.addBinding. The log then
  // shows the error object as the browser sent it.
  addBindingReply = R"({"id":202,"error":{"code":-32000,"message":"no binding"}})";
  ScriptBrowser();
  EXPECT_FALSE(host.try_start_session());
  EXPECT_TRUE(Has(Log(), R"(InitCDPOnce Error: Runtime.addBinding failed: {"code":-32000,"message":"no binding"})"));
  EXPECT_FALSE(host.browser.ready);

  // A browser that never answers ends the wait at its deadline.
  Cdp().connection() = CdpConnection::connect("ws://127.0.0.1:9/devtools/browser/abc");
  ws->push_incoming(R"({"id":7,"result":{}})");
  try {
    // Two replies are awaited but only id 7 was pushed. After 200 ms the error names just the
    // request still open, Runtime.enable.
    AwaitSetupReplies(Cdp(), {{7, "Page.enable"}, {8, "Runtime.enable"}}, 200);
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "no reply to Runtime.enable within 200 ms");
  }
}

TEST_F(StartupTest, AttachReplyWithoutSessionIdFailsTheStart) {
  // The attach reply arrives with the right id but without a session id. The start ends there,
  // before the reader is started.
  ScriptBrowser(R"({"error":"none"})");
  EXPECT_FALSE(host.try_start_session());
  EXPECT_TRUE(Has(Log(), "InitCDPOnce Error: sessionId not found"));
  EXPECT_FALSE(host.browser.ready);
  EXPECT_FALSE(Cdp().reader().running());
}

TEST_F(StartupTest, LaunchAndEndpointFailures) {
  host.settings.ChromeExe = home.path() + "no-such-browser";
  EXPECT_FALSE(host.try_start_session());
  EXPECT_TRUE(Has(Log(), "Chrome起動に失敗: "));

  host.settings.ChromeExe = "/bin/true";
  // An empty array is valid JSON, so this passes the parser and fails on the check for an object.
  devtools.serve("/json/version", "application/json", "[]");
  EXPECT_FALSE(host.try_start_session());
  EXPECT_TRUE(Has(Log(), "InitCDPOnce Error: JSON root is not an object"));
  // Neither attempt got as far as the socket: the first ended at the launch, the second at the
  // endpoint's answer.
  EXPECT_TRUE(ws->sent().empty());
}

TEST_F(StartupTest, BrokenTargetListFailsTheStart) {
  ws->set_on_send([this](const std::string& sent) {
    // The version request needs a proper answer, or the start would not get to the target list
    // that is broken here.
    if (MethodOf(sent) == "Browser.getVersion") ws->push_incoming(R"({"id":1,"result":{}})");
    if (MethodOf(sent) == "Target.getTargets") ws->push_incoming("garbage");
  });
  EXPECT_FALSE(host.try_start_session());
  EXPECT_TRUE(Has(Log(), "InitCDPOnce Error: getTargets: JSON parse error"));
}

class FindPageTargetTest : public CdpFixture {
 protected:
  std::vector<std::string> Methods() const {
    std::vector<std::string> out;
    for (const auto& s : ws->sent()) out.push_back(MethodOf(s));
    return out;
  }
  // Links the two halves of the scripted browser: the list shows no page until a createTarget
  // request has set this.
  bool created = false;
};

TEST_F(FindPageTargetTest, CreatesAPageWhenNoneIsListed) {
  ws->set_on_send([this](const std::string& sent) {
    const std::string method = MethodOf(sent);
    if (method == "Target.getTargets") ws->push_incoming(TargetList(created));
    if (method == "Target.createTarget") {
      created = true;
      ws->push_incoming("{\"id\":" + std::to_string(IdOf(sent)) + R"(,"result":{"targetId":"PAGE1"}})");
    }
  });
  EXPECT_EQ(FindPageTarget(Cdp(), 1000), "PAGE1");
  const auto methods = Methods();
  // How often the list is asked for before a page is created is left open, so the checks count
  // from the end: createTarget second to last, then one more getTargets that finds the page.
  ASSERT_GE(methods.size(), 3u);
  EXPECT_EQ(methods.back(), "Target.getTargets");
  EXPECT_EQ(methods[methods.size() - 2], "Target.createTarget");
  EXPECT_EQ(std::count(methods.begin(), methods.end(), "Target.createTarget"), 1);
  EXPECT_EQ(ws->sent()[methods.size() - 2],
            "{\"id\":" + std::to_string(IdOf(ws->sent()[methods.size() - 2])) +
                R"(,"method":"Target.createTarget","params":{"url":"about:blank"}})");
}

TEST_F(FindPageTargetTest, WaitsForAnAnnouncedPage) {
  ws->set_on_send([this](const std::string& sent) {
    const std::string method = MethodOf(sent);
    if (method == "Target.getTargets") ws->push_incoming(TargetList(false));
    // This reply holds no target id and the list stays without a page, which leaves only the
    // announcement events. Of the three below, the first has the wrong type and the second no id,
    // so the third must win.
    if (method == "Target.createTarget") ws->push_incoming(R"({"id":0,"result":{}})");
    if (method == "Target.setDiscoverTargets") {
      ws->push_incoming(R"({"method":"Target.targetCreated","params":{"targetInfo":{"targetId":"IF","type":"iframe"}}})");
      ws->push_incoming(R"({"method":"Target.targetCreated","params":{"targetInfo":{"type":"page"}}})");
      ws->push_incoming(R"({"method":"Target.targetCreated","params":{"targetInfo":{"targetId":"NEWPAGE","type":"page"}}})");
    }
  });
  EXPECT_EQ(FindPageTarget(Cdp(), 1000), "NEWPAGE");
  EXPECT_TRUE(Has(ws->sent().back(), R"("method":"Target.setDiscoverTargets","params":{"discover":true}})"));
}

TEST_F(FindPageTargetTest, SilentBrowserEndsTheLastPhaseAtItsDeadline) {
  ws->set_on_send([this](const std::string& sent) {
    const std::string method = MethodOf(sent);
    if (method == "Target.getTargets") ws->push_incoming(TargetList(false));
    if (method == "Target.createTarget") ws->push_incoming(R"({"id":0,"result":{}})");
  });
  // Without a page in the list, an id in the reply or an event, the search gives up at its limit
  // with an empty id. It also shuts the socket down once.
  EXPECT_EQ(FindPageTarget(Cdp(), 1000), "");
  EXPECT_EQ(ws->shutdown_calls(), 1);
}

TEST(BridgeSourceEscaping, FixedPassesGiveValidJsonContent) {
  // Quote, backslash and tab each become an escape, CRLF and a lone LF both become \n, and the
  // slash and the control byte pass unchanged. Backslashes have to be doubled before the other
  // escapes are added, or those would be doubled as well.
  const std::string script = "a\"b\\c\td\r\ne\nf/\x01";
  const std::string escaped = EscapeBridgeScriptForSource(script);
  EXPECT_EQ(escaped, "a\\\"b\\\\c\\td\\ne\\nf/\x01");
  // Valid JSON string content apart from the raw control byte, which the
  // bridge script never holds.
  const auto parsed = ParseJson("\"" + EscapeBridgeScriptForSource("a\"b\\c\td\r\ne") + "\"");
  ASSERT_TRUE(parsed);
  // Parsing gives the source back except for the carriage return, so a CRLF returns as a single
  // LF.
  EXPECT_EQ(*parsed, "a\"b\\c\td\ne");
}

}  // namespace
}  // namespace lwtest
