// The page bridge in the real browser: every method called from page
// script, the answer the page receives, and the effect outside the page
// (files, variables, programs, developer tools, raw CDP replies).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/tokens.h"
#include "cdp/cdp_client.h"
#include "app/host.h"
#include "cdp/cdp_connection.h"
#include "cdp/page_session.h"
#include "base/run_outcome.h"
#include "bridge/bridge.h"
#include "cdp/message_text.h"
#include "cdp/waits.h"
#include "platform/x11_input.h"
#include "support/browser_host.h"
#include "support/http_test_server.h"
#include "support/xvfb.h"

namespace lwtest {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPageHtml = R"(<!doctype html><meta charset="utf-8"><title>bridge</title>
<body style="margin:0"><h1>Lantern bridge page</h1><p>Grüße from the capture test.</p></body>)";

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string RunTool(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

// Big-endian width and height from a PNG's IHDR chunk.
bool PngSize(const std::string& png, unsigned& w, unsigned& h) {
  if (png.size() < 24 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || png.compare(12, 4, "IHDR") != 0)
    return false;
  auto be32 = [&](size_t at) {
    return (unsigned(uint8_t(png[at])) << 24) | (unsigned(uint8_t(png[at + 1])) << 16) |
           (unsigned(uint8_t(png[at + 2])) << 8) | unsigned(uint8_t(png[at + 3]));
  };
  w = be32(16);
  h = be32(20);
  return true;
}

// Settles with "ok:<JSON of the value>" or "err:<JSON of the reason>".
std::string Outcome(const std::string& call) {
  return "(" + call + ").then(v => 'ok:' + JSON.stringify(v), e => 'err:' + JSON.stringify(e))";
}

class BridgeE2E : public testing::Test {
 protected:
  void SetUp() override {
    server.serve("/page.html", "text/html; charset=utf-8", kPageHtml);
    server.serve("/other.html", "text/html; charset=utf-8", "<!doctype html><title>other</title><p>second document</p>");
    server.serve("/data.bin", "application/octet-stream", "downloaded through the bridge");
    server.redirect("/moved", "/data.bin");
    // A cross-origin frame reports what it found and tries the binding itself.
    server.serve("/frame.html", "text/html",
                 "<!doctype html><script>parent.postMessage([typeof window.external.SetGlobalVar, typeof "
                 "window.__GV].join(' '), '*'); if (window.nativeHost) window.nativeHost(JSON.stringify({id: 'f', "
                 "method: 'SetGlobalVar', params: {key: 'k', value: 'frame'}}));</script>");
    server.serve("/parent.html", "text/html",
                 "<!doctype html><script>window.frameSaw = new Promise(r => addEventListener('message', e => "
                 "r(e.data)));</script><iframe src='" + server.alt_url("/frame.html") + "'></iframe>");
    host.set("Bridge", "AllowedOrigins", server.base_url());
  }

  void Start() { ASSERT_TRUE(host.start()); }

  // Navigates the page and waits until the bridge is installed there.
  void Open(const std::string& url) {
    // Page.navigate, since a document may not send itself to a file:// URL.
    CdpClient& cdp = host.app().cdp();
    ReplyText(cdp.call(cdp.request("Page.navigate").params("{\"url\":" + JsonQuote(url) + "}"), 20000));
    ASSERT_TRUE(host.wait_eval("decodeURI(location.href) + ' ' + document.readyState + ' ' + typeof window.external.CDP",
                               url + " complete function"));
  }

  // Page script's promise, settled through the host.
  std::string Page(const std::string& call) { return host.eval(Outcome(call)); }

  // A binding call written by hand, with its own resolver hook so ids the
  // bridge would never make can be seen coming back.
  std::string RawBinding(const std::string& id, const std::string& requestJson) {
    return host.eval("new Promise(res => { const prev = window.__external_resolve;"
                     " window.__external_resolve = (id, ok, p) => { if (id === " + JsonQuote(id) +
                     ") { window.__external_resolve = prev; res(ok + ':' + JSON.stringify(p)); } else prev(id, ok, p); };"
                     " window.nativeHost(" + JsonQuote(requestJson) + "); })");
  }

  HttpTestServer server;
  BrowserHost host;
};

TEST_F(BridgeE2E, GlobalVariablesOutliveTheDocument) {
  Start();
  Open(server.url("/page.html"));
  EXPECT_EQ(host.eval("window.external.SetGlobalVar('shared', 'value ü \"1\"').then(v => typeof v + ':' + v)"),
            "boolean:true");
  EXPECT_EQ(host.app().bridge.globals()["shared"], "value ü \"1\"");
  Open(server.url("/other.html"));
  EXPECT_EQ(Page("window.external.GetGlobalVar('shared')"), "ok:\"value ü \\\"1\\\"\"");
  EXPECT_EQ(Page("window.external.GetGlobalVar('never set')"), "ok:\"\"");
  // The page's own cache belongs to the old document.
  EXPECT_EQ(host.eval("window.external.GetGlobalVarSync('shared')"), "");

  EXPECT_EQ(RawBinding("lower", R"({"id":"lower","method":"getglobalvar","params":{"key":"shared"}})"),
            "false:\"unknown method\"");
  EXPECT_EQ(RawBinding("42", R"({"id":42,"method":"GetGlobalVar","params":{"key":"shared"}})"),
            "true:\"value ü \\\"1\\\"\"");
  // Nesting too deep to render is refused before anything recurses.
  EXPECT_EQ(RawBinding("deep", R"({"id":"deep","method":"GetGlobalVar","params":)" + std::string(100000, '[') +
                                   std::string(100000, ']') + "}"),
            "false:\"payload nested too deeply\"");
  // A request the host cannot read gets no answer: only the log shows it.
  host.eval("window.nativeHost('not json'); 0");
  EXPECT_TRUE(host.wait_log("OnBindingCalled payload = not json"));
}

TEST_F(BridgeE2E, ConcurrentCallsAnsweredInReverseOrder) {
  Start();
  Open(server.url("/page.html"));
  host.eval("window.__sid = " + JsonQuote(host.app().cdp().session().session_id) + "; 0");
  // The first call is a raw evaluation that the page itself releases only
  // once the second call has settled, so the host must answer the second
  // while the first still waits.
  const std::string order = host.eval(R"((async () => {
      const order = [];
      const slow = window.external.CDP('Runtime.evaluate',
          {expression: 'new Promise(r => window.__release = r)', awaitPromise: true, returnByValue: true},
          window.__sid).then(r => order.push('first:' + r.result.result.value));
      while (!window.__release) await new Promise(r => setTimeout(r, 5));
      const fast = window.external.CDP('Browser.getVersion').then(r => {
        order.push('second:' + (typeof r.result.product));
        window.__release('released');
      });
      await Promise.all([slow, fast]);
      return order.join(' ');
    })())");
  EXPECT_EQ(order, "second:string first:released");
}

// The page's own script calls the host while the document loads, before
// the host installs the bridge a second time in the new context.
TEST_F(BridgeE2E, CallsMadeDuringLoadAllSettle) {
  server.serve("/loading.html", "text/html",
               "<!doctype html><title>loading</title><script>window.__settled = [];"
               "for (let i = 0; i < 5; i++) window.external.SetGlobalVar('during_load_' + i, String(i))"
               ".then(v => __settled.push(i + ':' + v), e => __settled.push(i + ':err'));</script>");
  Start();
  Open(server.url("/loading.html"));
  EXPECT_TRUE(host.wait_eval("__settled.slice().sort().join(' ')", "0:true 1:true 2:true 3:true 4:true"));
  EXPECT_EQ(host.app().bridge.globals()["during_load_4"], "4");
}

// An iframe of another origin (another port) calls the bridge: its promise
// settles in the iframe, and the parent never sees the answer.
TEST_F(BridgeE2E, IframeCallsAreAnsweredInTheIframe) {
  HttpTestServer other;
  other.serve("/child.html", "text/html",
              "<!doctype html><title>child</title><script>"
              "addEventListener('message', () => window.external.GetGlobalVar('secret')"
              "  .then(v => window.external.SetGlobalVar('child_got', v))"
              "  .then(r => window.external.SetGlobalVar('child_settled', String(r))));"
              "addEventListener('load', () => parent.postMessage('child ready', '*'));</script>");
  server.serve("/parent.html", "text/html",
               "<!doctype html><title>parent</title><script>"
               "addEventListener('message', e => { window.__child = e.data; });</script>"
               "<iframe src=\"" + other.url("/child.html") + "\"></iframe>");
  host.set("Bridge", "AllowedOrigins", server.base_url() + " " + other.base_url());
  Start();
  host.app().bridge.globals()["secret"] = "s3cret";
  Open(server.url("/parent.html"));
  ASSERT_TRUE(host.wait_eval("String(window.__child)", "child ready"));
  // Everything the parent's resolver is handed from now on is kept.
  host.eval("window.__seen = []; const own = window.__external_resolve;"
            "window.__external_resolve = (...a) => { __seen.push(a); return own(...a); }; 0");
  host.eval("frames[0].postMessage('go', '*'); 0");
  // Each step of the child's chain needs the answer to the one before.
  ASSERT_TRUE(host.pump_until([&] { return host.app().bridge.globals()["child_settled"] == "true"; }, 20000));
  EXPECT_EQ(host.app().bridge.globals()["child_got"], "s3cret");
  // Answers and this evaluation are handled in order, so every answer sent
  // so far has been evaluated.
  EXPECT_EQ(host.eval("JSON.stringify(__seen)"), "[]");
}

TEST_F(BridgeE2E, RawCdpRepliesComeBackWhole) {
  Start();
  Open(server.url("/page.html"));
  host.eval("window.__sid = " + JsonQuote(host.app().cdp().session().session_id) + "; 0");
  EXPECT_EQ(host.eval("window.external.CDP('Runtime.evaluate', {expression: '6*7', returnByValue: true}, window.__sid)"
                      ".then(r => r.result.result.value + ' ' + (typeof r.id))"),
            "42 number");
  EXPECT_EQ(host.eval("window.external.CDP('No.suchMethod').then(r => r.error.code + ' ' + ('result' in r))"),
            "-32601 false");
  EXPECT_TRUE(host.log_contains("CDP forward req = "));
  EXPECT_TRUE(host.log_contains("CDP session forward res = "));
}

TEST_F(BridgeE2E, CapturesAreWrittenAsRealFiles) {
  Start();
  Open(server.url("/page.html"));
  EXPECT_EQ(Page("window.external.SaveToPDF('bridge page')"), "ok:\"ok\"");
  EXPECT_EQ(Page("window.external.SaveToPNG(" + JsonQuote(host.home().file("shots/ü shot.txt")) + ")"), "ok:\"ok\"");
  const std::string pdf = host.home().file("out/bridge page.pdf");
  const std::string png = host.home().file("shots/ü shot.png");
  ASSERT_TRUE(host.wait_log("PDF saved: " + pdf, 30000));
  ASSERT_TRUE(host.wait_log("PNG saved: " + png, 30000));

  EXPECT_EQ(ReadFile(pdf).substr(0, 4), "%PDF");
  const std::string text = RunTool("pdftotext -enc UTF-8 '" + pdf + "' - 2>/dev/null");
  EXPECT_NE(text.find("Lantern bridge page"), std::string::npos) << text;
  EXPECT_NE(text.find("Grüße from the capture test."), std::string::npos) << text;

  unsigned w = 0, h = 0;
  ASSERT_TRUE(PngSize(ReadFile(png), w, h));
  const std::string size = host.eval("Math.round(innerWidth * devicePixelRatio) + 'x' + Math.round(innerHeight * devicePixelRatio)");
  EXPECT_EQ(std::to_string(w) + "x" + std::to_string(h), size);
  // The browser itself decodes the file to that size.
  Open("file://" + png);
  EXPECT_TRUE(host.wait_eval("document.images[0].complete && document.images[0].naturalWidth + 'x' + "
                             "document.images[0].naturalHeight",
                             size));
}

// A capture's promise settles once its own file is on disk, so whatever the
// page chains on it finds the file; a capture that fails rejects.
TEST_F(BridgeE2E, CapturesSettleWhenTheirFileIsWritten) {
  Start();
  Open(server.url("/page.html"));
  // Two in a row, the second started before the first is answered; relative
  // folders are taken below out/.
  EXPECT_EQ(host.eval("Promise.all([window.external.SaveToPNG('row/a'), window.external.SaveToPNG('row/b')])"
                      ".then(v => JSON.stringify(v))"),
            R"(["ok","ok"])");
  for (const char* name : {"out/row/a.png", "out/row/b.png"}) {
    unsigned w = 0, h = 0;
    EXPECT_TRUE(PngSize(ReadFile(host.home().file(name)), w, h)) << name;
  }
  EXPECT_EQ(Page("window.external.SaveToPDF('then')"), "ok:\"ok\"");
  EXPECT_EQ(ReadFile(host.home().file("out/then.pdf")).substr(0, 4), "%PDF");

  // The whole of a page taller than the window, or by default its viewport.
  host.eval("document.body.style.margin = '0'; document.body.innerHTML = "
            "'<div style=\"height:5000px;background:linear-gradient(red,blue)\">tall</div>'; 0");
  EXPECT_EQ(Page("window.external.SaveToPNG('tall', {fullPage: true})"), "ok:\"ok\"");
  EXPECT_EQ(Page("window.external.SaveToPNG('viewport', {fullPage: false})"), "ok:\"ok\"");
  const auto number = [&](const std::string& js) { return static_cast<unsigned>(std::stoul(host.eval(js))); };
  const unsigned pageHeight = number("Math.round(document.documentElement.scrollHeight * devicePixelRatio)");
  const unsigned viewWidth = number("Math.round(innerWidth * devicePixelRatio)");
  const unsigned viewHeight = number("Math.round(innerHeight * devicePixelRatio)");
  unsigned w = 0, h = 0;
  ASSERT_TRUE(PngSize(ReadFile(host.home().file("out/tall.png")), w, h));
  EXPECT_EQ(h, pageHeight);
  EXPECT_GT(h, viewHeight);
  EXPECT_TRUE(w > 0 && w <= viewWidth) << w;  // the document's width: no scroll bar
  ASSERT_TRUE(PngSize(ReadFile(host.home().file("out/viewport.png")), w, h));
  EXPECT_EQ(std::to_string(w) + "x" + std::to_string(h), std::to_string(viewWidth) + "x" + std::to_string(viewHeight));
  for (const auto& e : std::filesystem::recursive_directory_iterator(host.home().file("out")))
    EXPECT_EQ(e.path().string().find(".lwtmp-"), std::string::npos) << e.path();

  host.home().write("plain.txt", "x");
  const std::string failed = Page("window.external.SaveToPNG(" + JsonQuote(host.home().file("plain.txt/x")) + ")");
  EXPECT_EQ(failed.rfind("err:", 0), 0u) << failed;
  EXPECT_NE(failed.find("cannot create directories"), std::string::npos) << failed;
  ASSERT_FALSE(lw::Failures().empty());
  EXPECT_EQ(lw::Failures().back().place, "SaveToPNG");
}

// The PDF operations answer with objects of their own, resolved (ok true)
// whatever their own `ok` says.
TEST_F(BridgeE2E, PdfMethodsAnswerObjects) {
  Start();
  Open(server.url("/page.html"));
  EXPECT_EQ(Page("window.external.SaveToPDF('text source')"), "ok:\"ok\"");
  const std::string pdf = host.home().file("out/text source.pdf");
  ASSERT_TRUE(host.wait_log("PDF saved: " + pdf, 30000));

  EXPECT_EQ(Page("window.external.PDFtoText(" + JsonQuote(pdf) + ", 'x.txt')"),
            R"(ok:{"ok":false,"error":"OCR unavailable: screen_ai not found"})");
  EXPECT_EQ(host.eval("window.external.GetPDFText().then(r => typeof r + ' ' + r.ok)"), "object false");

  // OpenPDF replaces the calling document; the PDF's own document then has
  // the bridge, and its text can be read and saved from there.
  host.eval("window.external.OpenPDF(" + JsonQuote(pdf) + "); 0");
  ASSERT_TRUE(host.wait_eval("location.protocol + ' ' + typeof window.external.GetPDFText", "file: function", 30000));
  EXPECT_TRUE(host.wait_eval("window.external.GetPDFText().then(r => r.ok + ' ' + r.text.includes('Lantern bridge page'))",
                             "true true", 30000));
  const std::string txt = host.home().file("pdf text.txt");
  EXPECT_EQ(host.eval("window.external.SavePDFText(" + JsonQuote(txt) + ").then(r => String(r.ok))"), "true");
  EXPECT_NE(host.home().read("pdf text.txt").find("Grüße from the capture test."), std::string::npos);
}

TEST_F(BridgeE2E, DownloadsProgramsScriptsAndLegacyCommands) {
  const std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
  Start();
  Open(server.url("/page.html"));
  TempHome& home = host.home();

  EXPECT_EQ(Page("window.external.DownloadFile(" + JsonQuote(server.url("/moved")) + ", 'got.bin')"), "ok:\"ok\"");
  EXPECT_EQ(ReadFile(home.file("out/got.bin")), "downloaded through the bridge");

  // A program in the home folder, then one found through PATH.
  home.write("args.sh", "#!/bin/sh\nprintf '%s|' \"$@\" > \"$PWD/args.tmp\" && mv \"$PWD/args.tmp\" \"$PWD/args.txt\"\n");
  fs::permissions(home.file("args.sh"), fs::perms::owner_all);
  EXPECT_EQ(Page("window.external.RunProgram('args.sh', 'one \"two words\" ü')"), "ok:\"ok\"");
  ASSERT_TRUE(host.pump_until([&] { return home.exists("args.txt"); }, 10000));
  EXPECT_EQ(home.read("args.txt"), "one|two words|ü|");

  home.write("bin/lw-bridge-tool", "#!/bin/sh\necho \"$1\" > \"$HOME_OUT\"\n");
  fs::permissions(home.file("bin/lw-bridge-tool"), fs::perms::owner_all);
  ::setenv("PATH", (home.file("bin") + ":" + saved).c_str(), 1);
  ::setenv("HOME_OUT", home.file("tool.txt").c_str(), 1);
  EXPECT_EQ(Page("window.external.RunProgram('lw-bridge-tool', 'via-path')"), "ok:\"ok\"");
  ASSERT_TRUE(host.pump_until([&] { return home.read("tool.txt") == "via-path\n"; }, 10000));
  ::setenv("PATH", saved.c_str(), 1);
  ::unsetenv("HOME_OUT");
  EXPECT_EQ(Page("window.external.RunProgram('a\\u0000b', '')"),
            "err:\"Invalid path: a NUL character is not allowed in a file name\"");

  // execScript runs an include file in the page; ExecuteNative sets a token.
  home.write_include("mark.js", "document.title = 'marked by include';");
  EXPECT_EQ(Page("window.external.execScript('mark.js')"), "ok:\"ok\"");
  EXPECT_TRUE(host.wait_eval("document.title", "marked by include"));
  EXPECT_EQ(Page("window.external.ExecuteNative('SetToken=1&tok_bridge=from page')"), "ok:\"ok\"");
  EXPECT_EQ(GetToken(host.app().tokens.get(), "tok_bridge"), "from page");

  // Step reports end the waiting step and answer "ok".
  EXPECT_EQ(Page("window.excmd.stepDone()"), "ok:\"ok\"");
  EXPECT_TRUE(host.wait_log("WndProc:WM_APP_STEP_DONE"));
  EXPECT_EQ(Page("window.excmd.stepFail('no button')"), "ok:\"ok\"");
  EXPECT_TRUE(host.log_contains("nativeHost: stepFail - no button"));

  // Headless: developer tools cannot be shown; only the request is logged.
  EXPECT_EQ(Page("window.external.ShowDevTools()"), "ok:\"ok\"");
  EXPECT_TRUE(host.log_contains("ShowDevTools(F12)"));
  EXPECT_FALSE(host.log_contains("ShowDevTools - "));
}

// A download asks as the page would, with the browser's log-in cookie and
// User-Agent; work the host could not do is rejected, never answered "ok",
// and counts as a failure of the run.
TEST_F(BridgeE2E, DownloadsCarryTheLogInAndLostWorkIsRejected) {
  server.serve_setting_cookie("/login.html", "text/html", "<!doctype html><title>logged in</title>",
                              "sid=s3cret-session; Path=/; HttpOnly");
  server.serve_for_cookie("/report.csv", "text/csv", "day,total\n1,2\n", "sid=s3cret-session");
  server.serve("/forbidden.csv", "text/plain", "login required", 403);
  Start();
  Open(server.url("/login.html"));
  TempHome& home = host.home();
  const std::string report = JsonQuote(server.url("/report.csv"));
  ASSERT_EQ(host.eval("fetch('/report.csv').then(r => String(r.status))"), "200");

  EXPECT_EQ(Page("window.external.DownloadFile(" + report + ", 'report.csv')"), "ok:\"ok\"");
  EXPECT_EQ(ReadFile(home.file("out/report.csv")), "day,total\n1,2\n");
  const HttpTestRequest asked = server.last_request("/report.csv");
  const auto header = [&](const char* name) {
    const auto it = asked.headers.find(name);
    return it == asked.headers.end() ? std::string() : it->second;
  };
  EXPECT_EQ(header("User-Agent"), host.eval("navigator.userAgent"));
  EXPECT_EQ(header("Cookie"), "sid=s3cret-session");

  // Refused by the server and refused at the port: the promise is rejected
  // with the reason, no file is made and an older one stays as it was.
  const std::string forbidden = JsonQuote(server.url("/forbidden.csv"));
  home.write("out/old.csv", "yesterday");
  const std::string closed = "http://127.0.0.1:" + std::to_string(FreeTcpPort()) + "/report.csv";
  EXPECT_EQ(Page("window.external.DownloadFile(" + forbidden + ", 'old.csv')"),
            "err:\"download failed: HTTP status 403: " + server.url("/forbidden.csv") + "\"");
  const std::string refused = Page("window.external.DownloadFile(" + JsonQuote(closed) + ", 'old.csv')");
  EXPECT_TRUE(refused.starts_with("err:\"download failed: ") && refused.ends_with(closed + "\"")) << refused;
  EXPECT_EQ(ReadFile(home.file("out/old.csv")), "yesterday");
  EXPECT_EQ(Page("window.external.DownloadFile(" + forbidden + ", 'new.csv')").substr(0, 4), "err:");
  EXPECT_FALSE(home.exists("out/new.csv"));

  // A script file refused or missing, an SQL script missing or without a database.
  home.write_include("a.sql", "SELECT 1");
  EXPECT_EQ(Page("window.external.execScript('../escape.js')"),
            "err:\"include refused, outside the include folder: ../escape.js\"");
  EXPECT_EQ(Page("window.external.execScript('none.js')"), "err:\"include not found: include/none.js\"");
  EXPECT_EQ(Page("window.external.ExecuteNative('execSQLFile=none.sql')"),
            "err:\"execSQLFile: SQL script not found: include/none.sql\"");
  EXPECT_EQ(Page("window.external.ExecuteNative('execSQLFile=a.sql')"),
            "err:\"execSQLFile: no database configured ([database] HostName)\"");

  std::vector<std::string> places;
  for (const lw::Failure& f : lw::Failures()) places.push_back(f.place);
  EXPECT_EQ(places, (std::vector<std::string>{"DownloadFile", "DownloadFile", "DownloadFile", "execScript",
                                              "execScript", "ExecuteNative", "ExecuteNative"}));
  EXPECT_EQ(lw::WorstFailure(), lw::ExitStatus::kRunHadFailures);
  EXPECT_FALSE(host.log_contains("s3cret-session"));
}

TEST_F(BridgeE2E, QuitShutsTheHostDown) {
  Start();
  Open(server.url("/page.html"));
  // The Quit may close the connection before this evaluation is answered,
  // which fails the evaluation: either way the host must close.
  try {
    host.eval("window.external.Quit(); 0");
  } catch (...) {
  }
  ASSERT_TRUE(host.wait_log("CloseBrowserAndExit - WS closed", 30000));
  EXPECT_TRUE(host.log_contains("OnBindingCalled method = [Quit]"));
  EXPECT_FALSE(host.app().cdp().connection().connected());
}

TEST_F(BridgeE2E, UntrustedDocumentGetsNoBridgeAndItsCallsAreRefused) {
  Start();
  Open(server.url("/page.html"));
  EXPECT_EQ(Page("window.external.SetGlobalVar('k', 'trusted')"), "ok:true");

  const std::string other = server.alt_url("/other.html");
  host.eval("location.href = " + JsonQuote(other) + "; 0");
  ASSERT_TRUE(host.wait_eval("location.href + ' ' + document.readyState", other + " complete"));
  EXPECT_EQ(host.eval("[typeof window.external.SetGlobalVar, typeof window.__GV, typeof window.excmd].join(' ')"),
            "undefined undefined undefined");
  host.eval("window.nativeHost(JSON.stringify({id: 'x', method: 'SetGlobalVar', params: {key: 'k', value: 'evil'}})); 0");
  const std::string origin = server.alt_url("");
  EXPECT_TRUE(host.wait_log("OnBindingCalled: refused, origin not trusted: [" + origin + "]"));
  EXPECT_EQ(host.app().bridge.globals()["k"], "trusted");
  EXPECT_EQ(host.log_count("bridge withheld from " + origin + ": origin not trusted"), 1);

  host.home().write("local.html", "<!doctype html><title>local</title>");
  Open("file://" + host.home().file("local.html"));
  EXPECT_EQ(Page("window.external.GetGlobalVar('k')"), "ok:\"trusted\"");
}

TEST_F(BridgeE2E, CrossOriginFrameInATrustedPageGetsNothing) {
  Start();
  Open(server.url("/parent.html"));
  EXPECT_EQ(host.eval("window.frameSaw"), "undefined undefined");
  EXPECT_EQ(Page("window.external.SetGlobalVar('k', 'parent')"), "ok:true");
  EXPECT_EQ(Page("window.external.CDP('Browser.getVersion').then(r => typeof r.result.product)"), "ok:\"string\"");
  EXPECT_EQ(host.app().bridge.globals()["k"], "parent");
}

TEST_F(BridgeE2E, EveryDocumentWhenAllowedOriginsIsStar) {
  host.set("Bridge", "AllowedOrigins", "*");
  Start();
  EXPECT_TRUE(host.log_contains("Warning: [Bridge] AllowedOrigins=* gives every document the bridge"));
  Open(server.alt_url("/other.html"));
  EXPECT_EQ(Page("window.external.SetGlobalVar('k', 'anyone')"), "ok:true");
  EXPECT_EQ(host.app().bridge.globals()["k"], "anyone");
}

// Even a trusted page writes only below out/ by relative names, and what it
// types reaches the page but not the log or the terminal.
TEST_F(BridgeE2E, PageWritesStayInOutAndTypedTextStaysOutOfTheLog) {
  Start();
  Open(server.url("/page.html"));
  for (const std::string& call : std::vector<std::string>{"window.external.SaveToPNG('../escaped')", "window.external.SaveToPDF('a/../../escaped')",
                                 "window.external.DownloadFile(" + JsonQuote(server.url("/data.bin")) + ", '../../escaped.bin')"}) {
    const std::string outcome = Page(call);
    EXPECT_TRUE(outcome.starts_with("err:")) << call << " -> " << outcome;
    EXPECT_NE(outcome.find("outside the output folder"), std::string::npos) << outcome;
  }
  for (const char* name : {"escaped.png", "escaped.pdf", "escaped.bin", "../escaped.bin"})
    EXPECT_FALSE(fs::exists(host.home().file(name))) << name;

  host.eval("document.body.innerHTML = '<input id=pw>'; document.getElementById('pw').focus(); 0");
  EXPECT_EQ(Page("window.external.ExecuteNative('CDP_InsertText=Secret-123')"), "ok:\"ok\"");
  ASSERT_TRUE(host.wait_eval("document.getElementById('pw').value", "Secret-123"));
  EXPECT_TRUE(host.log_contains("ExecuteNative - CDP_InsertText=<10 chars>"));
  EXPECT_FALSE(host.log_contains("Secret-123"));
  for (const std::string& line : host.memo()) EXPECT_EQ(line.find("Secret-123"), std::string::npos) << line;
}

TEST(BridgeDevToolsE2E, ShowDevToolsOpensTheDeveloperTools) {
  Xvfb x;
  BrowserHost host;
  host.set("Browser", "Headless", "0");
  host.set("Bridge", "AllowedOrigins", "*");  // the start page has no origin to trust
  ASSERT_TRUE(host.start());
  // The window is mapped a little after the session is ready; F12 toggles,
  // so it is pressed once, when the window is there.
  ASSERT_TRUE(host.pump_until([&] { return lw::FindWindowOfPid(host.browser_pid()) != 0; }, 20000));
  auto devtoolsShown = [&] {
    CdpClient& cdp = host.app().cdp();
    const std::string reply = ReplyText(cdp.call(cdp.request_in("", "Target.getTargets"), 10000));
    return reply.find("\"url\":\"devtools://") != std::string::npos;
  };
  ASSERT_FALSE(devtoolsShown());
  ASSERT_TRUE(host.wait_eval("typeof window.external.ShowDevTools", "function"));
  EXPECT_EQ(host.eval(Outcome("window.external.ShowDevTools()")), "ok:\"ok\"");
  EXPECT_TRUE(host.pump_until(devtoolsShown, 30000));
  EXPECT_TRUE(host.log_contains("ShowDevTools - SendInput sent=2"));
}

}  // namespace
}  // namespace lwtest
