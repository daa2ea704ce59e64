// PDF text through the real browser's viewer: documents printed by the
// browser itself at test time, read back and compared with pdftotext.
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cdp/cdp_client.h"
#include "app/host.h"
#include "cdp/cdp_connection.h"
#include "cdp/page_session.h"
#include "base/utf_text.h"
#include "bridge/page_output.h"
#include "bridge/pdf_text.h"
#include "bridge/pdf_viewer_target.h"
#include "cdp/message_text.h"
#include "cdp/waits.h"
#include "support/browser_host.h"

namespace {

// Three pages of text, with characters outside ASCII on each.
constexpr const char* kMultiPageHtml = R"(<!doctype html><meta charset="utf-8">
<style>p{font:16px sans-serif} .page{break-after:page}</style>
<div class="page"><p>Page one: Grüße aus Köln — “quoted” words.</p><p>Second paragraph of the first page.</p></div>
<div class="page"><p>Page two: naïve café, señor, Ærøskøbing.</p></div>
<div><p>Page three: 日本語のテキストです。 The end.</p></div>)";

// Text drawn as pixels only: nothing to select.
constexpr const char* kImageOnlyHtml = R"(<!doctype html><meta charset="utf-8"><body>
<canvas id="c" width="600" height="200"></canvas>
<script>const g=document.getElementById('c').getContext('2d');g.font='40px sans-serif';g.fillText('Pixels only',20,100);</script>)";

std::string Words(const std::string& text) {
  std::istringstream in(text);
  std::string word, out;
  while (in >> word) out += (out.empty() ? "" : " ") + word;
  return out;
}

std::string PdfToTextTool(const std::string& pdf) {
  std::string out;
  if (FILE* p = ::popen(("pdftotext -enc UTF-8 '" + pdf + "' - 2>/dev/null").c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

class PdfTextE2E : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(host.start()); }

  std::string SendToPage(const std::string& method, const std::string& params, int timeout_ms = 30000) {
    CdpClient& cdp = host.app().cdp();
    return ReplyText(cdp.call(cdp.request(method).params(params), timeout_ms));
  }

  // Loads `html` in the page and prints it to <home>/<name>.
  std::string MakePdf(const std::string& name, const std::string& html) {
    const std::string title = "print " + std::to_string(++prints_);
    host.home().write("print.html", "<title>" + title + "</title>" + html);
    SendToPage("Page.navigate", "{\"url\":" + JsonQuote("file://" + host.home().file("print.html")) + "}");
    EXPECT_TRUE(host.wait_eval("document.title + ' ' + document.readyState", title + " complete"));
    const auto reply = ParseJson(SendToPage("Page.printToPDF", R"({"printBackground":true})"));
    std::string pdf;
    EXPECT_TRUE(reply && DecodeBase64(MemberText((*reply)["result"], "data"), pdf)) << "printToPDF failed";
    host.home().write(name, pdf);
    return host.home().file(name);
  }

  std::string ShowPdf(const std::string& path) {
    const Json opened = Json::parse(OpenPDF(host.app().cdp(), host.app().cdp().session().session_id, path));
    EXPECT_EQ(opened["ok"], true) << opened.dump();
    std::string targetId;
    EXPECT_TRUE(WaitForPdfViewerTarget(host.app().cdp(), 15000, targetId));
    return targetId;
  }

  // Waits until the shown viewer has its controller, so that every read of
  // the viewer script reaches it.
  void WaitForViewerController() {
    const std::string session = FindAndAttachPdfViewer(host.app().cdp());
    const std::string res = CDP_Eval(host.app().cdp(), session, R"(new Promise((resolve) => {
      const poll = () => { const v = document.querySelector('pdf-viewer');
                           v && v.currentController ? resolve(true) : setTimeout(poll, 50); };
      poll(); }))", 15000);
    EXPECT_NE(res.find(R"("value":true)"), std::string::npos) << res;
  }

  lwtest::BrowserHost host;
  int prints_ = 0;
};

TEST_F(PdfTextE2E, OpenPdf2SavesTheTextOfEveryPage) {
  const std::string pdf = MakePdf("three pages.pdf", kMultiPageHtml);
  const std::string expected = Words(PdfToTextTool(pdf));
  ASSERT_NE(expected.find("Page three"), std::string::npos) << "pdftotext: " << expected;

  const std::string txt = host.home().file("three pages.txt");
  const Json answer = Json::parse(OpenPDF2(host.app().cdp(), host.app().home, host.app().cdp().session().session_id, pdf, txt));
  ASSERT_EQ(answer["ok"], true) << answer.dump();
  EXPECT_EQ(answer["path"], txt);

  const std::string saved = host.home().read("three pages.txt");
  EXPECT_EQ(Words(saved), expected);
  std::string rejoined;
  for (const std::string& line : SplitLines(saved)) rejoined += line + "\r\n";
  EXPECT_EQ(saved, rejoined) << "every line ends in CR LF";

  // The document is still shown: GetPDFText reads the same text.
  const Json shown = Json::parse(GetPDFText(host.app().cdp()));
  ASSERT_EQ(shown["ok"], true) << shown.dump();
  const std::string text = shown["text"];
  EXPECT_EQ(Words(text), expected);
  EXPECT_EQ(shown["textLen"], Utf16Length(text));
  EXPECT_EQ(shown["replyType"], "getSelectedTextReply");
  EXPECT_EQ(shown["error"], "");
  EXPECT_EQ(answer["textLen"], shown["textLen"]);

  // The next document replaces the shown one: its own text is saved, not the
  // text of the viewer that is on its way out.
  const std::string other = MakePdf("other.pdf", "<p>Another document, one page: Zürich.</p>");
  ShowPdf(pdf);
  const Json second = Json::parse(OpenPDF2(host.app().cdp(), host.app().home, host.app().cdp().session().session_id, other, txt));
  ASSERT_EQ(second["ok"], true) << second.dump();
  EXPECT_EQ(Words(host.home().read("three pages.txt")), "Another document, one page: Zürich.");
}

// The operations as page script reaches them through the bridge.
TEST_F(PdfTextE2E, PageScriptSavesAndReadsPdfTextThroughTheBridge) {
  const std::string pdf = MakePdf("bridge.pdf", kMultiPageHtml);
  const std::string expected = Words(PdfToTextTool(pdf));
  ASSERT_TRUE(host.wait_eval("typeof window.external.OpenPDF2", "function"));

  // OpenPDF2 replaces the calling document, so its answer finds nobody to
  // settle; the saved file is what the page gets.
  const std::string txt = host.home().file("bridge.txt");
  host.eval("window.external.OpenPDF2(" + JsonQuote(pdf) + ", " + JsonQuote(txt) + "); 'called'");
  ASSERT_TRUE(host.pump_until([&] { return host.home().exists("bridge.txt"); }, 60000));
  EXPECT_EQ(Words(host.home().read("bridge.txt")), expected);

  // The document that shows the PDF has the bridge too.
  ASSERT_TRUE(host.wait_eval("typeof window.external.GetPDFText", "function"));
  const Json answer = Json::parse(host.eval("window.external.GetPDFText().then(r => JSON.stringify(r))"));
  ASSERT_EQ(answer["ok"], true) << answer.dump();
  EXPECT_EQ(Words(answer["text"]), expected);
  EXPECT_EQ(answer["textLen"], Utf16Length(answer["text"].get<std::string>()));
}

// A script step right after the PDF's load event: the viewer is not listed
// yet at that moment.
TEST_F(PdfTextE2E, GetPdfTextRightAfterThePdfLoadsWaitsForTheViewer) {
  const std::string pdf = MakePdf("fresh.pdf", kMultiPageHtml);
  const std::string expected = Words(PdfToTextTool(pdf));
  const int loads = host.log_count("OnLoadEventFired\r\n");
  SendToPage("Page.navigate", "{\"url\":" + JsonQuote("file://" + pdf) + "}");
  ASSERT_TRUE(host.wait_log_count("OnLoadEventFired\r\n", loads + 1));
  const Json answer = Json::parse(GetPDFText(host.app().cdp()));
  ASSERT_EQ(answer["ok"], true) << answer.dump();
  EXPECT_EQ(Words(answer["text"]), expected);
}

TEST_F(PdfTextE2E, WithoutAPdfShownGetPdfTextAnswersAfterOneListing) {
  EXPECT_EQ(GetPDFText(host.app().cdp()), R"({"ok":false,"error":"attach failed"})");
  EXPECT_EQ(host.log_count("FindPdfViewerTargetId req = "), 1);
  EXPECT_TRUE(host.log_contains("AttachPdfViewerTarget: targetId not found"));

  // A session id the browser does not know: its error reply has no result.
  EXPECT_EQ(GetPdfTextForSession(host.app().cdp(), "0123456789ABCDEF0123456789ABCDEF"), R"({"ok":false,"error":"cdp result missing"})");
}

TEST_F(PdfTextE2E, PdfWithoutSelectableTextAnswersNotOkWithoutError) {
  const std::string pdf = MakePdf("pixels.pdf", kImageOnlyHtml);
  ASSERT_EQ(Words(PdfToTextTool(pdf)), "");
  ShowPdf(pdf);
  WaitForViewerController();

  // Every one of the 30 tries read nothing, and none failed.
  const Json answer = Json::parse(GetPDFText(host.app().cdp()));
  std::string members;
  for (const auto& [key, value] : answer.items()) members += key + " ";
  ASSERT_EQ(members, "ok textLen text replyType messageId error ") << answer.dump();
  EXPECT_EQ(answer["ok"], false);
  EXPECT_EQ(answer["textLen"], 0);
  EXPECT_EQ(answer["text"], "");
  EXPECT_EQ(answer["replyType"], "getSelectedTextReply");
  EXPECT_EQ(answer["error"], "") << answer.dump();
}

TEST_F(PdfTextE2E, PdfToTextNeedsTheOcrFolderThenSavesText) {
  const std::string ocr = host.app().settings.ProfileDir + "/screen_ai";
  ASSERT_FALSE(std::filesystem::exists(ocr)) << "the browser made its OCR folder after all";
  EXPECT_EQ(PDFtoText(host.app().cdp(), host.app().home, host.app().settings.ProfileDir, "", "", ""), R"({"ok":false,"error":"OCR unavailable: screen_ai not found"})");
  EXPECT_TRUE(host.log_contains("OCR unavailable: screen_ai not found = " + ocr));

  std::filesystem::create_directories(ocr);
  // A name with characters that mean something in a URL.
  const std::string pdf = MakePdf("report #2 100%.pdf", kMultiPageHtml);
  const std::string txt = host.home().file("report.txt");
  const Json answer = Json::parse(PDFtoText(host.app().cdp(), host.app().home, host.app().settings.ProfileDir, host.app().cdp().session().session_id, pdf, txt));
  ASSERT_EQ(answer["ok"], true) << answer.dump();
  EXPECT_EQ(Words(host.home().read("report.txt")), Words(PdfToTextTool(pdf)));

  // A missing file is no protocol error: the viewer just never shows up (the
  // one of the document shown until now does not count).
  const std::string missing = host.home().file("missing.pdf");
  EXPECT_EQ(PDFtoText(host.app().cdp(), host.app().home, host.app().settings.ProfileDir, host.app().cdp().session().session_id, missing, txt),
            R"({"ok":false,"error":"pdf viewer target timeout","url":)" + JsonQuote("file://" + missing) + "}");
  EXPECT_EQ(Words(host.home().read("report.txt")), Words(PdfToTextTool(pdf)));
}

// The viewer script's loop against a stand-in controller, one frame per case,
// all run at once: which read it stops at, which text wins, which error shows.
TEST_F(PdfTextE2E, ViewerScriptStopsOnTheFirstRepeatedLength) {
  const std::string harness = R"((async (script) => {
    const cases = {
      repeat: {reads: ['', 'abc', '', 'abc', 'abcdef']},
      longestFirst: {reads: ['abcdef', 'abc', 'abc']},
      growing: {reads: Array.from({length: 40}, (_, i) => 'x'.repeat(i + 1))},
      wide: {reads: ['日本🙂', '日本🙂']},
      empty: {reads: ['']},
      throwing: {reads: ['abc'], throwSelect: true},
      noViewer: {noViewer: true},
      noController: {noController: true},
    };
    const runs = Object.entries(cases).map(async ([name, c]) => {
      const frame = document.createElement('iframe');
      document.body.appendChild(frame);
      const win = frame.contentWindow;
      let calls = 0;
      if (!c.noViewer) {
        const viewer = win.document.createElement('pdf-viewer');
        win.document.body.appendChild(viewer);
        if (!c.noController) viewer.currentController = {
          selectAll() { if (c.throwSelect) throw new Error('nope'); },
          async getSelectedText() {
            const text = c.reads[Math.min(calls, c.reads.length - 1)];
            calls++;
            return {messageId: 'm' + calls, selectedText: text, type: 'getSelectedTextReply'};
          },
        };
      }
      const result = await win.eval(script);
      return [name, Object.assign({calls}, result)];
    });
    return Object.fromEntries(await Promise.all(runs));
  }))";
  const std::string res = CDP_Eval(host.app().cdp(), host.app().cdp().session().session_id, harness + "(" + JsonQuote(PdfViewerScript()) + ")", 30000);
  const auto msg = ParseJson(res);
  ASSERT_TRUE(msg) << res;
  const Json r = (*msg)["result"]["result"]["value"];
  ASSERT_TRUE(r.is_object()) << res;

  auto expect = [&](const char* name, const std::string& json) {
    EXPECT_EQ(r[name], Json::parse(json)) << name;
  };
  expect("repeat", R"({"calls":4,"ok":true,"textLen":3,"text":"abc","replyType":"getSelectedTextReply","messageId":"m4","error":""})");
  expect("longestFirst", R"({"calls":3,"ok":true,"textLen":6,"text":"abcdef","replyType":"getSelectedTextReply","messageId":"m3","error":""})");
  const std::string longest(30, 'x');
  expect("growing", R"({"calls":30,"ok":true,"textLen":30,"text":")" + longest +
                        R"(","replyType":"getSelectedTextReply","messageId":"m30","error":""})");
  expect("wide", R"({"calls":2,"ok":true,"textLen":4,"text":"日本🙂","replyType":"getSelectedTextReply","messageId":"m2","error":""})");
  expect("empty", R"({"calls":30,"ok":false,"textLen":0,"text":"","replyType":"getSelectedTextReply","messageId":"m30","error":""})");
  expect("throwing", R"({"calls":0,"ok":false,"textLen":0,"text":"","replyType":"","messageId":"","error":"selectAll failed: nope"})");
  expect("noViewer", R"({"calls":0,"ok":false,"textLen":0,"text":"","replyType":"","messageId":"","error":"pdf-viewer not found"})");
  expect("noController", R"({"calls":0,"ok":false,"textLen":0,"text":"","replyType":"","messageId":"","error":"currentController not found"})");
}

}  // namespace
