// The methods page script calls through window.external and window.excmd:
// one row each. A new method is a row here and its caller in
// bridge_script.js.
#include <string>
#include <vector>

#include "base/log.h"
#include "bridge/bridge.h"
#include "bridge/download.h"
#include "bridge/parsed_payload.h"
#include "bridge/pdf_text.h"
#include "bridge/raw_cdp.h"
#include "bridge/run_program.h"
#include "bridge/show_devtools.h"
#include "cdp/message_text.h"

namespace {

// Payloads are pasted unquoted into the answering script, so a text result needs its own quotes; a
// bare ok would be read as a variable name.
const std::string kQuotedOk = JsonQuote("ok");

// Gives the parameter as compact JSON text whatever its type: an object {"a": 1} becomes {"a":1},
// and a string keeps its quotes. Invalid UTF-8 is replaced, because the default handler of dump
// would throw.
std::string ParamsValueText(const ParsedPayload& p, const char* name, const char* absent) {
  const Json* value = p.ParamValue(name);
  return value ? value->dump(-1, ' ', false, Json::error_handler_t::replace) : absent;
}

}  // namespace

const std::vector<Bridge::Method>& Bridge::methods() {
  using R = Reply;
  // Built on the first call and kept until exit, since find_method hands out pointers to its rows.
  // The lookup takes the first row whose name matches, so a second row of the same name would not
  // be reached.
  static const std::vector<Method> table = {
      {"SetGlobalVar", R::kNow,
       [](Bridge& b, const Call& c) {
         // A repeated key overwrites the earlier value. The answer is the boolean true, not a
         // string.
         b.globals_[c.p.Param("key")] = c.p.Param("value");
         return "true";
       }},
      {"GetGlobalVar", R::kNow,
       [](Bridge& b, const Call& c) {
         const auto it = b.globals_.find(c.p.Param("key"));
         // A name not set answers with an empty string, so page script cannot tell it from one set
         // to an empty value.
         return JsonQuote(it == b.globals_.end() ? std::string() : it->second);
       }},
      {"execScript", R::kNow,
       [](Bridge& b, const Call& c) {
         b.hooks_.run_include(c.p.Param("key"));
         return kQuotedOk;
       }},
      {"ExecuteNative", R::kNow,
       [](Bridge& b, const Call& c) {
         b.hooks_.execute_native(c.p.Param("key"));
         return kQuotedOk;
       }},
      {"SaveToPDF", R::kLater,
       [](Bridge& b, const Call& c) {
         // The callback settles the promise, and dispatch marks the empty result below as not to
         // be sent. If this line throws, carry_out still sends a rejection at once.
         b.captures_.save_pdf(b.home_, c.p.Param("path"), b.answer_later(c));
         return "";
       }},
      {"SaveToPNG", R::kLater,
       [](Bridge& b, const Call& c) {
         const Json* fullPage = c.p.ParamValue("fullPage");
         // Only a JSON true asks for the full page; 1, the string "true" or no value count as
         // false. The type is tested first because get<bool> throws on other types.
         b.captures_.save_png(b.home_, c.p.Param("path"), b.answer_later(c),
                              fullPage && fullPage->is_boolean() && fullPage->get<bool>());
         return "";
       }},
      {"RunProgram", R::kNow,
       [](Bridge& b, const Call& c) {
         RunProgram(b.home_, c.p.Param("exe"), c.p.Param("args"));
         return kQuotedOk;
       }},
      {"DownloadFile", R::kNow,
       [](Bridge& b, const Call& c) {
         const std::string url = c.p.Param("url");
         // The lambda borrows url and the bridge by reference, so it must not be called after this
         // handler returns.
         DownloadFile(b.home_, url, c.p.Param("path"), [&] {
           return BrowserIdentity(b.client(), url, b.hooks_.user_agent ? b.hooks_.user_agent() : std::string());
         });
         return kQuotedOk;
       }},
      {"Quit", R::kNone,
       [](Bridge& b, const Call&) {
         b.hooks_.quit();
         return "";
       }},
      {"ShowDevTools", R::kNow,
       [](Bridge& b, const Call&) {
         ShowDevTools(b.hooks_.browser_pid());
         return kQuotedOk;
       }},
      {"GetPDFText", R::kNow, [](Bridge& b, const Call&) { return GetPDFText(b.client()); }},
      {"SavePDFText", R::kNow,
       [](Bridge& b, const Call& c) { return SavePDFText(b.client(), b.home_, c.p.Param("path")); }},
      {"OpenPDF", R::kNow,
       [](Bridge& b, const Call& c) { return OpenPDF(b.client(), c.session_id, c.p.Param("path")); }},
      {"OpenPDF2", R::kNow,
       [](Bridge& b, const Call& c) {
         return OpenPDF2(b.client(), b.home_, c.session_id, c.p.Param("path1"), c.p.Param("path2"));
       }},
      {"PDFtoText", R::kNow,
       [](Bridge& b, const Call& c) {
         return PDFtoText(b.client(), b.home_, b.hooks_.profile_dir(), c.session_id, c.p.Param("path1"),
                          c.p.Param("path2"));
       }},
      {"CDP", R::kNow,
       [](Bridge& b, const Call& c) {
         // Without cdpParams the command is forwarded with an empty object.
         return ForwardCdpCall(b.client(), c.p.Param("cdpMethod"), ParamsValueText(c.p, "cdpParams", "{}"),
                               c.p.Param("sessionId"));
       }},
      {"StepDone", R::kNow,
       [](Bridge& b, const Call&) {
         b.hooks_.step_done();
         return kQuotedOk;
       }},
      // Ends the waiting step the same way the older wrapped stepFail notice
      // does, after logging why it failed.
      {"StepFail", R::kNow,
       [](Bridge& b, const Call& c) {
         WriteLog("nativeHost: stepFail - " + LogExcerpt(c.p.Param("error")));
         // The call itself still resolves with ok: the failure is the step's, not the report's.
         b.hooks_.finish_step();
         return kQuotedOk;
       }},
  };
  return table;
}
