// The legacy command language reached from page script through the bridge
// in the real browser: typing, clicking and key events land in the page (Enter
// submits a host), failed commands reject the page's promise, tokens reach the
// next document, and X keys reach a headful browser on Xvfb.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <string>

#include "base/json_text.h"
#include "platform/x11_input.h"
#include "support/browser_host.h"
#include "support/http_test_server.h"
#include "support/xvfb.h"

namespace lwtest {
namespace {

constexpr const char* kPageHtml = R"(<!doctype html><meta charset="utf-8"><title>legacy</title>
<body style="margin:0">
<textarea id="t" style="position:absolute;left:0;top:0;width:200px;height:60px"></textarea>
<form id="f" style="position:absolute;left:300px;top:0" onsubmit="window.submitted = this.u.value; return false">
  <input name="u"><input name="p" type="password"><button>log in</button>
</form>
<button id="b" style="position:absolute;left:0;top:100px;width:100px;height:40px"
  onclick="window.clicks = (window.clicks || 0) + 1">click</button>
<script>
  window.keys = [];
  document.addEventListener('keydown', e => window.keys.push(e.key + (e.shiftKey ? '+shift' : '')));
</script></body>)";

// A real click well inside the page area, as a user's would be: a new
// browser window starts with the address bar focused, and keys synthesised
// on the display go to whatever has the focus.
void ClickIntoPage(uint64_t window) {
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  int x = 0, y = 0;
  Window child;
  XTranslateCoordinates(d, window, DefaultRootWindow(d), 0, 0, &x, &y, &child);
  XWindowAttributes attrs;
  XGetWindowAttributes(d, window, &attrs);
  XTestFakeMotionEvent(d, -1, x + attrs.width / 2, y + attrs.height - 40, 0);
  XTestFakeButtonEvent(d, 1, True, 0);
  XTestFakeButtonEvent(d, 1, False, 0);
  XCloseDisplay(d);
}

class LegacyE2E : public testing::Test {
 protected:
  void SetUp() override {
    server.serve("/page.html", "text/html; charset=utf-8", kPageHtml);
    host.set("Bridge", "AllowedOrigins", server.base_url());
  }

  void Open() {
    const std::string url = server.url("/page.html");
    host.eval("location.href = " + JsonQuote(url) + "; 0");
    ASSERT_TRUE(host.wait_eval("location.href + ' ' + document.readyState + ' ' + typeof window.external.ExecuteNative",
                               url + " complete function"));
  }

  // Runs a request through window.external.ExecuteNative: "ok", or "error: " and the rejection.
  std::string Outcome(const std::string& request) {
    return host.eval("window.external.ExecuteNative(" + JsonQuote(request) + ").then(v => v, e => 'error: ' + e)");
  }
  void Native(const std::string& request) { EXPECT_EQ(Outcome(request), "ok") << request; }

  HttpTestServer server;
  BrowserHost host;
};

TEST_F(LegacyE2E, PageScriptTypesClicksAndSendsKeysThroughExecuteNative) {
  ASSERT_TRUE(host.start());
  Open();
  host.eval("document.getElementById('t').focus(); 0");
  Native("CDP_InsertText=Hello<br>W\"o\\rld");
  EXPECT_TRUE(host.wait_eval("document.getElementById('t').value", "Hello\nW\"o\\rld"));
  Native("CDP_MouseClick=50|120");
  EXPECT_TRUE(host.wait_eval("String(window.clicks)", "1"));
  Native("CDP_KeyEvent=keyDown|q|KeyQ|81|8");
  EXPECT_TRUE(host.wait_eval("window.keys.join(',')", "q+shift"));
  Native("SaveLog1=from the page");
  EXPECT_TRUE(host.wait_log("ExecuteNative - SaveLog1=from the page"));
}

TEST_F(LegacyE2E, FailedCommandsRejectNamingTheCommandAndTheReason) {
  ASSERT_TRUE(host.start());
  Open();
  EXPECT_EQ(Outcome("CDP_MouseClick=ten|20"), "error: CDP_MouseClick: field 0: 'ten' is not a valid integer value");
  EXPECT_TRUE(host.wait_memo("err"));
  EXPECT_EQ(Outcome("CDP_InsertTxt=abc"), "error: CDP_InsertTxt: unknown command");
  EXPECT_TRUE(host.log_contains("ExecuteNative - Error CDP_InsertTxt: unknown command"));
  EXPECT_EQ(host.eval("String(window.clicks)"), "undefined");
}

TEST_F(LegacyE2E, EnterSubmitsAFormAndKeysTypeTheirText) {
  ASSERT_TRUE(host.start());
  Open();
  host.eval("document.forms.f.u.focus(); 0");
  for (const char* key : {"a|KeyA|65", "B|KeyB|66"}) {
    Native(std::string("CDP_KeyEvent=keyDown|") + key + "|0");
    Native(std::string("CDP_KeyEvent=keyUp|") + key + "|0");
  }
  Native("CDP_KeyEvent=keyDown|Tab|Tab|9|0");
  Native("CDP_KeyEvent=keyUp|Tab|Tab|9|0");
  EXPECT_TRUE(host.wait_eval("document.activeElement.name", "p"));
  Native("CDP_KeyEvent=keyDown|Enter|Enter|13|0");
  Native("CDP_KeyEvent=keyUp|Enter|Enter|13|0");
  EXPECT_TRUE(host.wait_eval("String(window.submitted)", "aB"));
}

TEST_F(LegacyE2E, TokensSetFromThePageReachTheNextDocument) {
  ASSERT_TRUE(host.start());
  Open();
  Native("SetToken=1&tok_e2e=from page&tok_other=2");
  Open();
  EXPECT_TRUE(host.wait_eval("window.__GV.tok_e2e + '|' + window.__GV.tok_other", "from page|2"));
}

TEST_F(LegacyE2E, KeyCommandsReachTheFocusedBrowserWindow) {
  Xvfb x;  // a headful browser on a private display
  ASSERT_TRUE(host.start());
  Open();
  uint64_t window = 0;
  ASSERT_TRUE(host.pump_until([&] { return (window = lw::FindWindowOfPid(host.browser_pid())) != 0; }));
  ASSERT_TRUE(lw::ActivateWindow(window));
  ClickIntoPage(window);
  ASSERT_TRUE(host.wait_eval("String(document.hasFocus())", "true"));
  host.eval("document.getElementById('t').value = 'abc'; document.getElementById('t').focus(); 0");
  Native("execScript009=1");
  EXPECT_TRUE(host.wait_eval("document.getElementById('t').value", "abcU"));
  Native("execScript012=1");
  EXPECT_TRUE(host.wait_eval("document.getElementById('t').value", "abc"));
  EXPECT_EQ(host.eval("window.keys.join(',')"), "Shift+shift,U+shift,Backspace");
}

}  // namespace
}  // namespace lwtest
