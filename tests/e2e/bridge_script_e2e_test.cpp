// The bridge script's page-side behaviour in the real browser: the request
// each method sends, the text form of its arguments, the settling of
// promises, the fallback without the binding, and a second installation.
#include <gtest/gtest.h>

#include <string>

#include "bridge/bridge_script.h"
#include "support/browser_host.h"

namespace lwtest {
namespace {

// Captures what the bridge hands to the binding instead of sending it.
constexpr const char* kCapture =
    "window.__reqs = []; window.nativeHost = function (s) { window.__reqs.push(s); }; 'ok'";

// The last request as [method, params] JSON text.
constexpr const char* kLast = "(() => { const r = JSON.parse(window.__reqs.pop()); "
                              "return JSON.stringify([r.method, r.params]); })()";

TEST(BridgeScriptE2E, PageSideBehaviour) {
  BrowserHost host;
  host.set("Bridge", "AllowedOrigins", "*");  // the start page has no origin to trust
  ASSERT_TRUE(host.start());
  ASSERT_TRUE(host.wait_eval("typeof window.external.CDP", "function", 30000));
  ASSERT_EQ(host.eval(kCapture), "ok");

  struct Case {
    const char* call;
    const char* request;
  } cases[] = {
      {"external.SetGlobalVar('k', null)", R"(["SetGlobalVar",{"key":"k","value":""}])"},
      {"external.SetGlobalVar('z', 0)", R"(["SetGlobalVar",{"key":"z","value":"0"}])"},
      {"external.SetGlobalVar(7, {a:1})", R"(["SetGlobalVar",{"key":"7","value":"[object Object]"}])"},
      {"external.GetGlobalVar()", R"(["GetGlobalVar",{"key":"undefined"}])"},
      {"external.ExecuteNative('cmd')", R"(["ExecuteNative",{"key":"cmd"}])"},
      {"external.execScript('a.js')", R"(["execScript",{"key":"a.js"}])"},
      {"external.SaveToPDF(0)", R"(["SaveToPDF",{"path":""}])"},
      {"external.SaveToPNG('p.png')", R"(["SaveToPNG",{"path":"p.png"}])"},
      {"external.RunProgram('a')", R"(["RunProgram",{"exe":"a","args":""}])"},
      {"external.DownloadFile(null, 'p')", R"(["DownloadFile",{"url":"","path":"p"}])"},
      {"external.Quit()", R"(["Quit",{}])"},
      {"external.ShowDevTools()", R"(["ShowDevTools",{}])"},
      {"external.GetPDFText()", R"(["GetPDFText",{}])"},
      {"external.SavePDFText(NaN)", R"(["SavePDFText",{"path":""}])"},
      {"external.OpenPDF('/x.pdf')", R"(["OpenPDF",{"path":"/x.pdf"}])"},
      {"external.OpenPDF2(1, false)", R"(["OpenPDF2",{"path1":"1","path2":""}])"},
      {"external.PDFtoText('a', 'b')", R"(["PDFtoText",{"path1":"a","path2":"b"}])"},
      {"external.CDP()", R"(["CDP",{"cdpMethod":"","cdpParams":{},"sessionId":""}])"},
      {"external.CDP('M', [1, 2], 'S')", R"(["CDP",{"cdpMethod":"M","cdpParams":[1,2],"sessionId":"S"}])"},
      {"external.CDP('M', {x: null})", R"(["CDP",{"cdpMethod":"M","cdpParams":{"x":null},"sessionId":""}])"},
      {"excmd.stepDone()", R"(["StepDone",{}])"},
      {"excmd.stepFail()", R"(["StepFail",{"error":""}])"},
      {"excmd.stepFail('why')", R"(["StepFail",{"error":"why"}])"},
  };
  for (const Case& c : cases) {
    host.eval(std::string("window.") + c.call + "; 'sent'");
    EXPECT_EQ(host.eval(kLast), c.request) << c.call;
  }

  // The cache follows SetGlobalVar; the synchronous read wants strings.
  EXPECT_EQ(host.eval("JSON.stringify([__GV.k, __GV.z, __GV['7']])"), R"(["","0","[object Object]"])");
  EXPECT_EQ(host.eval("__GV.n = 5; external.GetGlobalVarSync('n') + '|' + external.GetGlobalVarSync('z')"), "|0");

  // Request text: members in order, a short base-36 id.
  EXPECT_EQ(host.eval("external.GetGlobalVar('x'); const r = window.__reqs.pop(); "
                      "JSON.stringify(Object.keys(JSON.parse(r))) + /^\\{\"id\":\"[0-9a-z]{6,}\",/.test(r)"),
            R"(["id","method","params"]true)");

  // Answers settle by id, in any order; unknown ids are ignored.
  EXPECT_EQ(host.eval("(async () => {"
                      "  const a = external.GetGlobalVar('a'); const ida = JSON.parse(__reqs.pop()).id;"
                      "  const b = external.GetGlobalVar('b'); const idb = JSON.parse(__reqs.pop()).id;"
                      "  __external_resolve('nobody', true, 'x');"
                      "  __external_resolve(idb, false, 'bad');"
                      "  __external_resolve(ida, true, null);"
                      "  const rb = await b.then(v => 'ok:' + v, e => 'rejected:' + e);"
                      "  const ra = await a;"
                      "  return rb + '|' + ra;"
                      "})()"),
            "rejected:bad|null");

  // A second installation keeps the cache and excmd, replaces the rest, and
  // leaves the calls waiting in the first installation to their resolver.
  EXPECT_EQ(host.eval("__GV.keep = 'kept'; excmd.mine = 1; external.marker = 1;"
                      "window.__old = external.GetGlobalVar('w'); window.__oldId = JSON.parse(__reqs.pop()).id;"
                      "window.__oldDone = false; window.__old.then(() => { window.__oldDone = true; }); 'ok'"),
            "ok");
  host.eval(BridgeScript());
  EXPECT_EQ(host.eval("__external_resolve(window.__oldId, true, 1);"
                      "new Promise(r => setTimeout(r, 0)).then(() => JSON.stringify("
                      "[__GV.keep, excmd.mine, external.marker === undefined, window.__oldDone]))"),
            R"(["kept",1,true,true])");

  // Without the binding nothing waits: a console line and a rejection.
  EXPECT_EQ(host.eval("window.nativeHost = undefined;"
                      "external.GetGlobalVar('x').then(() => 'resolved', e => JSON.stringify([e.error, e.method, "
                      "typeof e.id]))"),
            R"(["nativeHost not available","GetGlobalVar","string"])");
  EXPECT_TRUE(host.wait_memo("NATIVE:{\\\"id\\\":"));
  EXPECT_EQ(host.eval("external.GetLocation()"), "about:blank");
}

}  // namespace
}  // namespace lwtest
