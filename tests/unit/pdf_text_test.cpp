// PDF text operations against a scripted browser: the request texts, the
// answers for every way the browser can fail, and the text file written.
#include <algorithm>
#include <filesystem>
#include <memory>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cdp/cdp_client.h"
#include "app/host.h"
#include "cdp/cdp_connection.h"
#include "cdp/page_session.h"
#include "base/log.h"
#include "bridge/pdf_text.h"
#include "bridge/pdf_viewer_target.h"
#include "cdp/message_text.h"
#include "cdp/waits.h"
#include "platform/console.h"
#include "platform/event_loop.h"
#include "support/fake_websocket.h"
#include "support/temp_home.h"

namespace {

// The url by which a target is recognised as the viewer. FindsTheFirstViewerInTheTargetList varies
// it: other case in the id, or a missing slash after it, makes the target an ordinary frame.
constexpr const char* kViewerUrl = "chrome-extension://mhjfbmdgcfjbbpaeojofohoefgiehjai/index.html";

// The arguments go into the JSON unescaped, so they must not contain quotes or backslashes. The
// default parent puts a viewer below the page PAGE1; tests with several tabs pass another one.
std::string TargetInfo(const std::string& id, const std::string& type, const std::string& url,
                       const std::string& parentId = "PAGE1") {
  return R"({"targetId":")" + id + R"(","type":")" + type + R"(","title":"","url":")" + url + R"(","parentId":")" +
         parentId + R"("})";
}

// Returns just the members that follow "id", without the outer braces, because
// ScriptedBrowser::Answer adds those. An empty list gives "targetInfos":[].
std::string TargetListReply(const std::vector<std::string>& infos) {
  std::string list;
  for (const auto& info : infos) list += (list.empty() ? "" : ",") + info;
  return R"("result":{"targetInfos":[)" + list + "]}";
}

// `valueJson` is inserted as JSON and not as a string, so a script result such as {"ok":true}
// arrives as an object. The nesting, result inside result, is that of a Runtime.evaluate answer.
std::string EvalValueReply(const std::string& valueJson) {
  return R"("result":{"result":{"type":"object","value":)" + valueJson + "}}";
}

// A browser behind the fake WebSocket: each request sent goes to `reply`,
// which returns the members after "id" of the answer, or nullopt for no
// answer at all. Answers reach the waiter through the window thread's loop,
// as the dispatcher delivers them.
class ScriptedBrowser {
 public:
  using Reply = std::function<std::optional<std::string>(const std::string& method, const Json& request)>;

  // The hook runs during each send and hands the text to Answer. It captures `this`, so the object
  // must stay where it was built.
  ScriptedBrowser() {
    client_->connection() = CdpConnection(ws.fake);
    ws->set_on_send([this](const std::string& text) { Answer(text); });
  }
  // Takes the connection away while the fake socket still exists; members are destroyed only after
  // this body.
  ~ScriptedBrowser() { client_->connection() = CdpConnection(); }

  CdpClient& cdp() { return *client_; }

  std::vector<std::string> sent() const { return ws->sent(); }
  std::vector<std::string> methods() const {
    std::vector<std::string> out;
    for (const auto& s : sent()) out.push_back(MemberText(Json::parse(s), "method"));
    return out;
  }

  // By default nothing is answered, so requests run into their time-out. The function is looked up
  // anew for each request, which lets a test swap it between two calls.
  Reply reply = [](const std::string&, const Json&) { return std::nullopt; };
  lwtest::ScopedFakeWebSocket ws;

 private:
  // Builds the answer from the request's own id: for id 101 and the members "result":{} the
  // message is {"id":101,"result":{}}. Tests therefore script answers without knowing ids.
  void Answer(const std::string& text) {
    const Json request = Json::parse(text);
    const auto members = reply(MemberText(request, "method"), request);
    // Leaving without a message is how a silent browser is played; the caller then waits until its
    // time-out.
    if (!members) return;
    const std::string message = "{\"id\":" + MemberText(request, "id") + "," + *members + "}";
    // The answer is posted because the send is still on the stack here; it is handled when the
    // waiter runs the loop. The loop outlives a single test, so the message holds the client
    // weakly and does nothing if the client is gone by then.
    lw::EventLoop::instance().post([client = std::weak_ptr<CdpClient>(client_), message] {
      if (const auto c = client.lock()) HandleCDPResponse(c->pending_for_testing(), message);
    });
  }

  // Held by shared_ptr so that the posted answers can keep a weak reference to it.
  std::shared_ptr<CdpClient> client_ = std::make_shared<CdpClient>();
};

// A browser showing one PDF viewer whose script run answers `value`.
ScriptedBrowser::Reply ViewerShowing(const std::string& value) {
  // `value` is copied into the lambda, since the returned function outlives this call. Methods not
  // named here get no answer, so an unexpected request shows up as a time-out.
  return [value](const std::string& method, const Json&) -> std::optional<std::string> {
    if (method == "Target.getTargets")
      return TargetListReply({TargetInfo("PAGE1", "page", "file:///tmp/a.pdf"), TargetInfo("VIEW1", "iframe", kViewerUrl)});
    if (method == "Target.attachToTarget") return R"("result":{"sessionId":"PDFSESSION"})";
    if (method == "Runtime.evaluate") return EvalValueReply(value);
    if (method == "Page.navigate") return R"("result":{"frameId":"F","loaderId":"L"})";
    return std::nullopt;
  };
}

class PdfTextTest : public testing::Test {
 protected:
  void SetUp() override {
    // The last id used is set to 100, so the first request of each test has id 101. Tests compare
    // whole request texts and depend on this.
    browser.cdp().ids_for_testing().last(IdFamily::Main) = 100;
    // Writing a file creates the log folder, which must exist before the log is opened below.
    home.write("log/.keep", "");
    SetSaveLog(1);
    ASSERT_TRUE(OpenDailyLogFile(home.file("log/")));
  }
  std::string log() const { return home.log_text(); }

  lwtest::TempHome home;
  // Built from `home`, so it has to be declared after it: members are initialised in the order of
  // their declaration.
  const HomePaths paths = HomePaths::at(home.path());
  ScriptedBrowser browser;
};

// A target counts as the viewer when its type is "iframe" and its url starts with the exact
// extension address, slash included. The first match in the browser's order wins.
TEST_F(PdfTextTest, FindsTheFirstViewerInTheTargetList) {
  struct Case {
    const char* name;
    std::vector<std::string> infos;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"viewer after a page", {TargetInfo("P", "page", "about:blank"), TargetInfo("V", "iframe", kViewerUrl)}, "V"},
      {"two viewers: the first listed",
       {TargetInfo("V1", "iframe", kViewerUrl), TargetInfo("V2", "iframe", kViewerUrl)},
       "V1"},
      {"viewer url on a page target", {TargetInfo("P", "page", kViewerUrl)}, ""},
      {"other frame", {TargetInfo("F", "iframe", "https://example.com/")}, ""},
      {"upper-case extension id",
       {TargetInfo("F", "iframe", "chrome-extension://MHJFBMDGCFJBBPAEOJOFOHOEFGIEHJAI/index.html")},
       ""},
      {"prefix without the slash", {TargetInfo("F", "iframe", "chrome-extension://mhjfbmdgcfjbbpaeojofohoefgiehjai")}, ""},
      {"no targets", {}, ""},
  };
  for (const auto& c : cases) {
    // The lambda refers to `c`, so it is good for this pass of the loop only, and the next pass
    // replaces it.
    browser.reply = [&](const std::string&, const Json&) -> std::optional<std::string> {
      return TargetListReply(c.infos);
    };
    EXPECT_EQ(FindPdfViewerTargetId(browser.cdp(), 300), c.expected) << c.name;
  }
  // The request names no session: targets are listed for the browser as a whole, not for one page.
  EXPECT_EQ(browser.sent().front(), R"({"id":101,"method":"Target.getTargets"})");
  EXPECT_NE(log().find("FindPdfViewerTargetId hit = V1 url=" + std::string(kViewerUrl)), std::string::npos);
  EXPECT_NE(log().find("FindPdfViewerTargetId: not found"), std::string::npos);
}

// An error, a missing or wrongly typed list, a result that is an array, and silence are all
// treated as "no viewer", with an empty id and no exception. Callers can test for the empty string
// alone.
TEST_F(PdfTextTest, TargetListThatCannotBeReadFindsNothing) {
  const std::vector<std::optional<std::string>> replies = {
      R"("error":{"code":-32000,"message":"boom"})",
      R"("result":{})",
      R"("result":{"targetInfos":{}})",
      R"("result":[1,2])",
      std::nullopt,  // no answer within the time-out
  };
  for (const auto& r : replies) {
    browser.reply = [&](const std::string&, const Json&) { return r; };
    EXPECT_EQ(FindPdfViewerTargetId(browser.cdp(), 300), "") << r.value_or("no answer");
  }
  // A time-out reaches the callers as ordinary JSON text, {"error":"timeout"}, which is why it
  // runs through the same parsing as a real answer.
  EXPECT_NE(log().find(R"(FindPdfViewerTargetId res = {"error":"timeout"})"), std::string::npos);
}

TEST_F(PdfTextTest, AttachesWithAFlatSession) {
  browser.reply = ViewerShowing("{}");
  // The quote in the id checks that it is escaped when put into the request; the next check shows
  // it as VIEW\"1 there.
  EXPECT_EQ(AttachPdfViewerTarget(browser.cdp(), "VIEW\"1"), "PDFSESSION");
  // With "flatten" set, messages for the viewer travel over the same connection and are told apart
  // by their sessionId, which the later Runtime.evaluate request relies on.
  EXPECT_EQ(browser.sent().back(),
            R"({"id":101,"method":"Target.attachToTarget","params":{"targetId":"VIEW\"1","flatten":true}})");
  EXPECT_NE(log().find("AttachPdfViewerTarget sid = PDFSESSION"), std::string::npos);

  browser.reply = [](const std::string&, const Json&) -> std::optional<std::string> {
    return R"("error":{"code":-32602,"message":"No target with given id found"})";
  };
  EXPECT_EQ(AttachPdfViewerTarget(browser.cdp(), "GONE"), "");
  EXPECT_NE(log().find("AttachPdfViewerTarget failed = "), std::string::npos);

  EXPECT_EQ(AttachPdfViewerTarget(browser.cdp(), ""), "");
  EXPECT_NE(log().find("AttachPdfViewerTarget: empty targetId"), std::string::npos);
  // Still two requests after three calls: an empty id is answered without asking the browser.
  EXPECT_EQ(browser.sent().size(), 2u);
}

// GetPDFText does not wait for a viewer to appear. One listing without a viewer ends it with
// "attach failed", and neither attach nor script request goes out. Waiting is the job of
// WaitForPdfViewerTarget.
TEST_F(PdfTextTest, GetPdfTextWithoutAViewerAnswersAfterOneListing) {
  browser.reply = [](const std::string& method, const Json&) -> std::optional<std::string> {
    if (method == "Target.getTargets") return TargetListReply({TargetInfo("P", "page", "about:blank")});
    return std::nullopt;
  };
  EXPECT_EQ(GetPDFText(browser.cdp()), R"({"ok":false,"error":"attach failed"})");
  EXPECT_EQ(browser.methods(), std::vector<std::string>{"Target.getTargets"});
  EXPECT_NE(log().find("AttachPdfViewerTarget: targetId not found"), std::string::npos);
}

TEST_F(PdfTextTest, GetPdfTextRunsTheViewerScriptInTheViewerSession) {
  // In this raw string \n is a backslash and an n, as JSON needs it. The answer must come back
  // with the same member order and with the non-ASCII letters unescaped, since it is compared as
  // text.
  const std::string value = R"({"ok":true,"textLen":9,"text":"Grüße\n日本","replyType":"getSelectedTextReply","messageId":"m1","error":""})";
  browser.reply = ViewerShowing(value);
  EXPECT_EQ(GetPDFText(browser.cdp()), value);
  EXPECT_EQ(browser.methods(), (std::vector<std::string>{"Target.getTargets", "Target.attachToTarget", "Runtime.evaluate"}));
  // The third request, hence id 103. returnByValue makes the browser send the object's content
  // instead of a handle to it, and awaitPromise makes it wait until the script's promise has
  // settled.
  EXPECT_EQ(browser.sent().back(), R"({"id":103,"sessionId":"PDFSESSION","method":"Runtime.evaluate","params":{"expression":)" +
                                       JsonQuote(PdfViewerScript()) + R"(,"returnByValue":true,"awaitPromise":true}})");
  EXPECT_NE(log().find("GetPdfTextViaViewerController js = " + std::string(PdfViewerScript())), std::string::npos);
}

// The response is unwrapped level by level, and the first level that is absent names the error: no
// JSON object, no "result", no inner "result", and at last no usable value in it.
TEST_F(PdfTextTest, EvalResponsesWithoutAResultObjectAnswerTheirError) {
  struct Case {
    std::string response;
    std::string answer;
  };
  // A time-out and a protocol error both lack "result" and so give the same answer. A script that
  // throws has an inner result but no value. The last row shows a good value returned with its
  // members in their own order.
  const std::vector<Case> cases = {
      {R"({"id":1,"result":{"result":{"type":"obj)", R"({"ok":false,"error":"invalid cdp json"})"},
      {"[1]", R"({"ok":false,"error":"invalid cdp json"})"},
      {kTimeoutResponse, R"({"ok":false,"error":"cdp result missing"})"},
      {R"({"id":1,"error":{"code":-32001,"message":"Session with given id not found."}})",
       R"({"ok":false,"error":"cdp result missing"})"},
      {R"({"id":1,"result":{}})", R"({"ok":false,"error":"eval result missing"})"},
      {R"({"id":1,"result":{"result":{"type":"undefined"}}})", R"({"ok":false,"error":"eval value missing"})"},
      {R"({"id":1,"result":{"result":{"type":"string","value":"x"}}})", R"({"ok":false,"error":"eval value missing"})"},
      {R"({"id":1,"result":{"result":{"type":"object","subtype":"error","description":"Error: x"},"exceptionDetails":{}}})",
       R"({"ok":false,"error":"eval value missing"})"},
      {R"({"id":1,"result":{"result":{"type":"object","value":{"text":"a","ok":true}}}})", R"({"text":"a","ok":true})"},
  };
  for (const auto& c : cases) EXPECT_EQ(ExtractionResultFromEval(c.response), c.answer) << c.response;
}

// A session the browser no longer knows is answered with an error, which has no "result" and so
// ends as "cdp result missing". The empty session id is caught earlier, as the single request
// counted at the end shows.
TEST_F(PdfTextTest, SessionThatIsGoneAnswersCdpResultMissing) {
  browser.reply = [](const std::string&, const Json&) -> std::optional<std::string> {
    return R"("error":{"code":-32001,"message":"Session with given id not found."})";
  };
  EXPECT_EQ(GetPdfTextForSession(browser.cdp(), "OLD"), R"({"ok":false,"error":"cdp result missing"})");
  EXPECT_EQ(GetPdfTextForSession(browser.cdp(), ""), R"({"ok":false,"error":"empty pdfSessionId"})");
  EXPECT_EQ(browser.sent().size(), 1u);
}

// All three kinds of line end, "\r\n", a lone "\r" and a lone "\n", are written as "\r\n". The
// text already ends with a line end, so no extra one is added.
TEST_F(PdfTextTest, SavePdfTextWritesCrLfLinesAndReplacesTheFile) {
  browser.reply = ViewerShowing(R"({"ok":true,"textLen":17,"text":"one\r\ntwo\rthree\nvier ü\n","error":""})");
  const std::string path = home.file("out.txt");
  // The older content is longer than the new text, so a write that did not replace the whole file
  // would leave its tail behind.
  home.write("out.txt", "an older and much longer text that must go away");
  // The textLen of 17 is the figure the script gave, handed on unchanged. It is not counted from
  // the text or from the bytes written.
  EXPECT_EQ(SavePDFText(browser.cdp(), paths, path), R"({"ok":true,"path":)" + JsonQuote(path) + R"(,"textLen":17})");
  EXPECT_EQ(home.read("out.txt"), "one\r\ntwo\r\nthree\r\nvier ü\r\n");
}

TEST_F(PdfTextTest, SavePdfTextAnswersFailuresWithThePath) {
  const std::string path = home.file("out.txt");
  // The script ran but reported a failure. Its own message is not passed on: the caller gets
  // "GetPDFText failed" and the path, and the file is not touched.
  browser.reply = ViewerShowing(R"({"ok":false,"textLen":0,"text":"","error":"pdf-viewer not found"})");
  EXPECT_EQ(SavePDFText(browser.cdp(), paths, path), R"({"ok":false,"error":"GetPDFText failed","path":)" + JsonQuote(path) + "}");
  EXPECT_FALSE(home.exists("out.txt"));

  // An array passes through GetPDFText as a value, so saving has to check for an object itself.
  // This answer carries no path.
  browser.reply = ViewerShowing(R"(["not","an","object"])");
  EXPECT_EQ(SavePDFText(browser.cdp(), paths, path), R"({"ok":false,"error":"invalid GetPDFText json"})");

  // ok may come as text; textLen is passed on as written, "0" when absent.
  browser.reply = ViewerShowing(R"({"ok":"TRUE","text":"x"})");
  EXPECT_EQ(SavePDFText(browser.cdp(), paths, path), R"({"ok":true,"path":)" + JsonQuote(path) + R"(,"textLen":0})");
  // Text without a final line end gets one, so "x" is written as "x\r\n".
  EXPECT_EQ(home.read("out.txt"), "x\r\n");

  // For an absolute path the missing folder is not created; the system's reason is put in the
  // answer and the path is repeated as given.
  const std::string noFolder = home.file("missing/out.txt");
  browser.reply = ViewerShowing(R"({"ok":true,"textLen":1,"text":"x"})");
  const Json answer = Json::parse(SavePDFText(browser.cdp(), paths, noFolder));
  EXPECT_EQ(answer["ok"], false);
  EXPECT_NE(answer["error"].get<std::string>().find("No such file or directory"), std::string::npos);
  EXPECT_EQ(answer["path"], noFolder);
  EXPECT_FALSE(std::filesystem::exists(home.file("missing")));

  // Remembered to show that the three calls below end in their argument checks and send nothing.
  const size_t sends = browser.sent().size();
  EXPECT_EQ(SavePDFText(browser.cdp(), paths, ""), R"({"ok":false,"error":"empty path"})");
  // The path is checked before the session id; with a path present, the empty session is reported
  // and the path is included.
  EXPECT_EQ(SavePdfTextForSession(browser.cdp(), paths, "", "S"), R"({"ok":false,"error":"empty path"})");
  EXPECT_EQ(SavePdfTextForSession(browser.cdp(), paths, "/x y.txt", ""), R"({"ok":false,"error":"empty pdfSessionId","path":"/x y.txt"})");
  EXPECT_EQ(browser.sent().size(), sends);
}

// Relative names are page output like captures: below out/, never above it.
TEST_F(PdfTextTest, RelativeTextFilesLandInOutAndNeverClimbOutOfIt) {
  browser.reply = ViewerShowing(R"({"ok":true,"textLen":1,"text":"x"})");
  // The folder texts/ does not exist beforehand; resolving a relative name creates it below out/.
  const std::string target = home.file("out/texts/a.txt");
  EXPECT_EQ(SavePDFText(browser.cdp(), paths, "texts/a.txt"), R"({"ok":true,"path":)" + JsonQuote(target) + R"(,"textLen":1})");
  EXPECT_EQ(home.read("out/texts/a.txt"), "x\r\n");
  // The refusal comes back as an answer with "ok" false, not as an exception, so the page gets
  // JSON in this case too.
  const Json refused = Json::parse(SavePDFText(browser.cdp(), paths, "../a.txt"));
  EXPECT_EQ(refused["ok"], false);
  EXPECT_NE(refused["error"].get<std::string>().find("outside the output folder"), std::string::npos);
  // "../a.txt" would have ended up directly in the home folder, beside out/, so that is the place
  // to look.
  EXPECT_FALSE(home.exists("a.txt"));
}

TEST_F(PdfTextTest, WithoutAConnectionEveryOperationAnswers) {
  browser.cdp().connection() = CdpConnection();
  const std::string path = home.file("out.txt");
  // A send that fails keeps its own message here and is not reported as "attach failed", which
  // stands for a listing without a viewer.
  EXPECT_EQ(GetPDFText(browser.cdp()), R"({"ok":false,"error":"WebSocket send failed"})");
  // GetPDFText answers its failure; saving then reports that it failed.
  EXPECT_EQ(SavePDFText(browser.cdp(), paths, path), R"({"ok":false,"error":"GetPDFText failed","path":)" + JsonQuote(path) + "}");
  EXPECT_EQ(GetPdfTextForSession(browser.cdp(), "S"), R"({"ok":false,"error":"WebSocket send failed"})");
  EXPECT_EQ(OpenPDF(browser.cdp(), "S", "/a.pdf"), R"({"ok":false,"error":"WebSocket send failed"})");
  // OpenPDF2 reports the failed send as its own answer and does not go on to saving, so the
  // message differs from that of SavePDFText above.
  EXPECT_EQ(OpenPDF2(browser.cdp(), paths, "S", "/a.pdf", path), R"({"ok":false,"error":"WebSocket send failed"})");
}

TEST(PathToFileUrl, MakesFileUrlsOfPaths) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/a/b c.pdf", "file:///a/b c.pdf"},
      {"/tmp/日本語.pdf", "file:///tmp/日本語.pdf"},
      {"file:///already/url%20.pdf", "file:///already/url%20.pdf"},
      {"FILE:///x.pdf", "file:///FILE:///x.pdf"},
      {"docs/a.pdf", "file:///docs/a.pdf"},
      {"/r/report #2?v=1 100%.pdf", "file:///r/report %232%3Fv=1 100%25.pdf"},
      {"/odd\\name.pdf", "file:///odd%5Cname.pdf"},
  };
  for (const auto& [path, url] : cases) EXPECT_EQ(PathToFileUrl(path), url) << path;
}

TEST_F(PdfTextTest, OpenPdfNavigatesTheCallingPage) {
  // The browser refuses the navigation, yet the answer below has "ok" true: OpenPDF reports that
  // the request was made and leaves the browser's reply to the log.
  browser.reply = [](const std::string&, const Json&) -> std::optional<std::string> {
    return R"("error":{"code":-32000,"message":"Cannot navigate"})";
  };
  EXPECT_EQ(OpenPDF(browser.cdp(), "PAGE\"S", "/docs/a b.pdf"),
            R"({"ok":true,"url":"file:///docs/a b.pdf","sessionId":"PAGE\"S"})");
  EXPECT_EQ(browser.sent().back(),
            R"({"id":101,"sessionId":"PAGE\"S","method":"Page.navigate","params":{"url":"file:///docs/a b.pdf"}})");
  EXPECT_NE(log().find("OpenPDF res = "), std::string::npos);

  EXPECT_EQ(OpenPDF(browser.cdp(), "S", ""), R"({"ok":false,"error":"empty path"})");
  EXPECT_EQ(OpenPDF(browser.cdp(), "", "/a.pdf"), R"({"ok":false,"error":"empty sessionId"})");
  // Neither of the two calls with an empty argument sent anything; the one request is the
  // navigation above.
  EXPECT_EQ(browser.sent().size(), 1u);
}

// When several arguments are empty the first in the order path1, path2, session is named, so a
// page sees the same message for the same call. All three checks come before any request.
TEST_F(PdfTextTest, OpenPdf2ChecksItsArgumentsInOrder) {
  struct Case {
    std::string session, path1, path2, answer;
  };
  const std::vector<Case> cases = {
      {"", "", "", R"({"ok":false,"error":"empty path1"})"},
      {"", "/a.pdf", "", R"({"ok":false,"error":"empty path2"})"},
      {"", "/a.pdf", "/a.txt", R"({"ok":false,"error":"empty sessionId"})"},
  };
  home.write("screen_ai/.keep", "");
  for (const auto& c : cases) {
    EXPECT_EQ(OpenPDF2(browser.cdp(), paths, c.session, c.path1, c.path2), c.answer);
  }
  EXPECT_TRUE(browser.sent().empty());
}

// A page that shows the viewer OLD of its previous document. After the
// navigation OLD stays listed for a while, and the new document's viewer NEW
// appears beside it before OLD goes: `afterNavigation` lists each listing.
ScriptedBrowser::Reply Renavigated(std::vector<std::vector<std::string>> afterNavigation, const std::string& value) {
  // The two counters are shared pointers because the lambda captures by copy and std::function may
  // be copied too. All copies must see the same state of the browser.
  auto navigated = std::make_shared<bool>(false);
  auto listing = std::make_shared<size_t>(0);
  return [=](const std::string& method, const Json& req) -> std::optional<std::string> {
    if (method == "Page.navigate") {
      *navigated = true;
      return R"("result":{"frameId":"F","loaderId":"L"})";
    }
    if (method == "Target.getTargets") {
      // The listing before the navigation is the one from which the caller learns which viewers to
      // ignore later.
      if (!*navigated) return TargetListReply({TargetInfo("OLD", "iframe", kViewerUrl)});
      // Steps through the given listings and then repeats the last one. With three listings the
      // index runs 0, 1, 2, 2 and so on. The list must not be empty, or size() - 1 would wrap
      // around.
      const auto& infos = afterNavigation[std::min(*listing, afterNavigation.size() - 1)];
      ++*listing;
      return TargetListReply(infos);
    }
    // The session id is made from the target id, so "S-NEW" in a later request proves which viewer
    // was attached to.
    if (method == "Target.attachToTarget") return R"("result":{"sessionId":"S-)" + req["params"]["targetId"].get<std::string>() + R"("})";
    if (method == "Runtime.evaluate") return EvalValueReply(value);
    return std::nullopt;
  };
}

// The old viewer must not be read by mistake. OpenPDF2 notes the viewers listed before navigating,
// navigates, lists until a new viewer stands without the old one, and then attaches and saves.
TEST_F(PdfTextTest, OpenPdf2WaitsForTheNewDocumentsViewerAndSavesItsText) {
  const std::string oldViewer = TargetInfo("OLD", "iframe", kViewerUrl);
  const std::string newViewer = TargetInfo("NEW", "iframe", kViewerUrl);
  browser.reply = Renavigated({{oldViewer}, {oldViewer, newViewer}, {newViewer}},
                              R"({"ok":true,"textLen":5,"text":"a\nbcd","error":""})");
  const std::string path2 = home.file("a.txt");
  EXPECT_EQ(OpenPDF2(browser.cdp(), paths, "PAGE", "/docs/a.pdf", path2), R"({"ok":true,"path":)" + JsonQuote(path2) + R"(,"textLen":5})");
  // After Page.navigate the first listing shows OLD alone, the second OLD and NEW, and the third
  // NEW, which ends the wait. The fourth is one more lookup made before attaching.
  EXPECT_EQ(browser.methods(), (std::vector<std::string>{"Target.getTargets", "Page.navigate", "Target.getTargets",
                                                         "Target.getTargets", "Target.getTargets", "Target.getTargets",
                                                         "Target.attachToTarget", "Runtime.evaluate"}));
  // Index 6 is the attach request in the sequence above; a change in the number of listings moves
  // it.
  EXPECT_EQ(Json::parse(browser.sent()[6])["params"]["targetId"], "NEW");
  EXPECT_EQ(Json::parse(browser.sent().back())["sessionId"], "S-NEW");
  EXPECT_EQ(home.read("a.txt"), "a\r\nbcd\r\n");
  EXPECT_NE(log().find("FindPdfViewerTargetId: previous viewer still listed = OLD"), std::string::npos);
  EXPECT_NE(log().find("WaitForPdfViewerTarget hit = NEW"), std::string::npos);
  EXPECT_NE(log().find("OpenPDF2 saveRes = {\"ok\":true"), std::string::npos);
}

// With a list of previous ids the search skips those viewers and also holds back while an old one
// is still listed under the same page. OLD and NEW share the parent PAGE1, whereas OTHER belongs
// to PAGE2 and delays nothing.
TEST_F(PdfTextTest, PreviousViewersDoNotCountAsFound) {
  const std::vector<std::string> previous = {"OLD", "OTHER"};
  const std::string oldViewer = TargetInfo("OLD", "iframe", kViewerUrl);
  // A viewer in another tab stays; it neither counts nor holds the search up.
  const std::string otherTab = TargetInfo("OTHER", "iframe", kViewerUrl, "PAGE2");
  const std::string newViewer = TargetInfo("NEW", "iframe", kViewerUrl);
  struct Case {
    std::vector<std::string> infos;
    std::string expected;
  };
  // The second row is the important one: NEW is already listed, but OLD has not gone, so the
  // answer is still empty. In the third row just the other tab's viewer remains, and NEW is
  // returned.
  const std::vector<Case> cases = {
      {{otherTab, oldViewer}, ""},
      {{otherTab, oldViewer, newViewer}, ""},
      {{otherTab, newViewer}, "NEW"},
      {{newViewer, TargetInfo("NEWER", "iframe", kViewerUrl)}, "NEW"},
  };
  for (const auto& c : cases) {
    browser.reply = [&](const std::string&, const Json&) -> std::optional<std::string> {
      return TargetListReply(c.infos);
    };
    EXPECT_EQ(FindPdfViewerTargetId(browser.cdp(), 300, previous), c.expected) << c.infos.size();
    // Without the list of previous ids the same targets give the first viewer, old or not, which
    // is the plain search used by GetPDFText.
    EXPECT_EQ(FindPdfViewerTargetId(browser.cdp(), 300), MemberText(Json::parse(c.infos.front()), "targetId"));
  }
}

TEST_F(PdfTextTest, WaitForViewerGivesUpAfterItsTimeOut) {
  browser.reply = [](const std::string& method, const Json&) -> std::optional<std::string> {
    if (method == "Target.getTargets") return TargetListReply({});
    return std::nullopt;
  };
  // Starts with a value so the test can see that a time-out clears the output and does not leave
  // an earlier id for the caller to use.
  std::string targetId = "stale";
  EXPECT_FALSE(WaitForPdfViewerTarget(browser.cdp(), 350, targetId));
  EXPECT_EQ(targetId, "");
  // How many listings fit into 350 ms depends on the polling interval and the machine, so just one
  // is demanded.
  EXPECT_GE(browser.sent().size(), 1u);
  EXPECT_NE(log().find("WaitForPdfViewerTarget timeout"), std::string::npos);
}


// PDFtoText demands the browser's OCR data folder before anything else.
class PdfToTextTest : public PdfTextTest {
 protected:
  // The profile folder is only named here, not created, so a test starts without OCR data until it
  // calls CreateOcrFolder.
  void SetUp() override {
    PdfTextTest::SetUp();
    host.settings.ProfileDir = home.file("chrome_profile");
  }
  // Writing a file into the folder creates the folder, and the folder's presence is what PDFtoText
  // looks for.
  void CreateOcrFolder() { home.write("chrome_profile/screen_ai/.keep", ""); }

  Host host;
};

TEST_F(PdfToTextTest, WithoutOcrDataAnswersBeforeLookingAtItsArguments) {
  const std::string folder = home.file("chrome_profile/screen_ai");
  EXPECT_EQ(OcrDataFolder(host.settings.ProfileDir), folder);
  // A closing slash on the profile folder must not lead to a doubled one in the result.
  host.settings.ProfileDir = home.file("chrome_profile/");
  EXPECT_EQ(OcrDataFolder(host.settings.ProfileDir), folder);

  // The notice goes to the console, so echo is switched on for the capture. The console is shared
  // by the whole process, which is why it is switched off again afterwards.
  lw::Console::instance().set_echo_for_testing(true);
  testing::internal::CaptureStderr();
  // All three arguments are empty, yet the OCR error is answered: the folder check comes first.
  EXPECT_EQ(PDFtoText(browser.cdp(), paths, host.settings.ProfileDir, "", "", ""), R"({"ok":false,"error":"OCR unavailable: screen_ai not found"})");
  const std::string shown = testing::internal::GetCapturedStderr();
  lw::Console::instance().set_echo_for_testing(false);

  // The user is shown the full folder path that was looked for, so the text has to follow
  // OcrDataFolder.
  EXPECT_EQ(shown,
            "OCR機能に必要な Chrome Screen AI データが見つかりません。\n\n"
            "Chrome profile フォルダ内に screen_ai フォルダが存在しないため、OCR機能を使用できません。\n\n"
            "確認先:\n" + folder +
            "\n\n一度ChromeのPDF/OCR関連機能を使用するか、必要なscreen_aiデータが作成されたChrome "
            "profileを指定してください。\n");
  EXPECT_NE(log().find("OCR unavailable: screen_ai not found = " + folder), std::string::npos);
  EXPECT_TRUE(browser.sent().empty());
}

TEST_F(PdfToTextTest, WithOcrDataChecksArgumentsThenSaves) {
  CreateOcrFolder();
  // With the folder present the arguments are checked in the order of OpenPDF2: path1, path2, then
  // the session, still without a request to the browser.
  EXPECT_EQ(PDFtoText(browser.cdp(), paths, host.settings.ProfileDir, "S", "", "/a.txt"), R"({"ok":false,"error":"empty path1"})");
  EXPECT_EQ(PDFtoText(browser.cdp(), paths, host.settings.ProfileDir, "S", "/a.pdf", ""), R"({"ok":false,"error":"empty path2"})");
  EXPECT_EQ(PDFtoText(browser.cdp(), paths, host.settings.ProfileDir, "", "/a.pdf", "/a.txt"), R"({"ok":false,"error":"empty sessionId"})");
  EXPECT_TRUE(browser.sent().empty());
  EXPECT_NE(log().find("OCR available: screen_ai found = " + home.file("chrome_profile/screen_ai")), std::string::npos);

  const std::string oldViewer = TargetInfo("OLD", "iframe", kViewerUrl);
  const std::string newViewer = TargetInfo("NEW", "iframe", kViewerUrl);
  browser.reply = Renavigated({{oldViewer}, {oldViewer, newViewer}, {newViewer}},
                              R"({"ok":true,"textLen":3,"text":"abc","error":""})");
  const std::string path2 = home.file("b.txt");
  EXPECT_EQ(PDFtoText(browser.cdp(), paths, host.settings.ProfileDir, "PAGE", "/docs/b.pdf", path2), R"({"ok":true,"path":)" + JsonQuote(path2) + R"(,"textLen":3})");
  // One listing fewer than in OpenPDF2: the id found by the wait is attached to directly, without
  // another lookup in between.
  EXPECT_EQ(browser.methods(), (std::vector<std::string>{"Target.getTargets", "Page.navigate", "Target.getTargets",
                                                         "Target.getTargets", "Target.getTargets",
                                                         "Target.attachToTarget", "Runtime.evaluate"}));
  EXPECT_EQ(Json::parse(browser.sent().back())["sessionId"], "S-NEW");
  EXPECT_EQ(home.read("b.txt"), "abc\r\n");
  EXPECT_NE(log().find("PDFtoText saveRes = {\"ok\":true"), std::string::npos);
}

// Goes through the failures in the order in which they can occur after the argument checks:
// navigation refused, no viewer in time, attach refused. Each has its own message, and none leaves
// a text file.
TEST_F(PdfToTextTest, AnswersEachFailureOnTheWay) {
  CreateOcrFolder();
  const std::string path2 = home.file("c.txt");

  browser.reply = [](const std::string&, const Json&) -> std::optional<std::string> {
    return R"("error":{"code":-32000,"message":"Cannot navigate to invalid URL"})";
  };
  // Listing the old viewers took id 101 and its error was read as "none", so the navigation has id
  // 102. The browser's whole reply is put into "detail" as a string, hence the escaped quotes.
  EXPECT_EQ(PDFtoText(browser.cdp(), paths, host.settings.ProfileDir, "PAGE", "/c.pdf", path2),
            R"({"ok":false,"error":"navigate failed","detail":"{\"id\":102,\"error\":{\"code\":-32000,\"message\":\"Cannot navigate to invalid URL\"}}"})");

  // A missing file navigates without a protocol error; no viewer appears.
  const auto noViewer = [](const std::string& method, const Json&) -> std::optional<std::string> {
    // The reply has a "result" and its errorText is not treated as a refusal, so the run goes on
    // to wait for a viewer and ends in the time-out.
    if (method == "Page.navigate") return R"("result":{"frameId":"F","errorText":"net::ERR_FILE_NOT_FOUND"})";
    if (method == "Target.getTargets") return TargetListReply({TargetInfo("P", "page", "file:///c.pdf")});
    return std::nullopt;
  };
  browser.reply = noViewer;
  EXPECT_EQ(PDFtoText(browser.cdp(), paths, host.settings.ProfileDir, "PAGE", "/c.pdf", path2), R"({"ok":false,"error":"pdf viewer target timeout","url":"file:///c.pdf"})");

  const auto showing = Renavigated({{TargetInfo("NEW", "iframe", kViewerUrl)}}, "{}");
  // Wraps the good script and overrides the attach request alone, so navigation and the search for
  // NEW succeed first.
  browser.reply = [&](const std::string& method, const Json& req) -> std::optional<std::string> {
    if (method == "Target.attachToTarget") return R"("error":{"code":-32602,"message":"No target"})";
    return showing(method, req);
  };
  EXPECT_EQ(PDFtoText(browser.cdp(), paths, host.settings.ProfileDir, "PAGE", "/c.pdf", path2),
            R"({"ok":false,"error":"attach pdf viewer target failed","url":"file:///c.pdf"})");
  EXPECT_FALSE(home.exists("c.txt"));
}

}  // namespace
