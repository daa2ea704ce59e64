#include "bridge/bridge.h"

#include <exception>

#include "base/log.h"
#include "bridge/bridge_answer.h"
#include "bridge/download.h"
#include "bridge/page_output.h"
#include "bridge/parsed_payload.h"
#include "bridge/pdf_text.h"
#include "bridge/raw_cdp.h"
#include "bridge/run_program.h"
#include "bridge/trusted_origins.h"
#include "bridge/show_devtools.h"
#include "cdp/cdp_client.h"
#include "cdp/message_text.h"

Bridge::Bridge(BridgeHooks hooks, const HomePaths& home)
    : hooks_(std::move(hooks)),
      home_(home),
      trusted_(hooks_.allowed_origins,
               [this](int contextId) -> const std::string& { return client().contexts().origin(contextId); }),
      captures_(hooks_.cdp) {}

struct Bridge::Answer {
  bool send = true;  // false: no answer now (Quit), or one sent later (captures)
  bool ok = true;
  std::string payload = "null";
};

namespace {

const std::string kQuotedOk = JsonQuote("ok");

void SendAnswer(CdpClient& client, const std::string& sessionId, int contextId, const std::string& id, bool ok,
                const std::string& payload) {
  try {
    SendBridgeAnswer(client, sessionId, id, ok, payload, contextId);
  } catch (const std::exception& e) {
    // The page's promise stays pending; nothing else can be done for it.
    WriteLog(std::string("OnBindingCalled: answer not sent: ") + e.what());
  }
}

// A capture's promise settles when the file is on disk, so that page script
// chaining on it (then Quit, then read the file) finds the file there.
// The answer goes through the client of its time: a capture answered after
// a relaunch has no page to settle in the old one.
CaptureDone AnswerLater(std::function<CdpClient&()> client, const std::string& sessionId, int contextId,
                        const std::string& id) {
  return [client = std::move(client), sessionId, contextId, id](bool ok, const std::string& reason) {
    SendAnswer(client(), sessionId, contextId, id, ok, ok ? kQuotedOk : JsonQuote(reason));
  };
}

std::string ParamsValueText(const ParsedPayload& p, const char* name, const char* absent) {
  const Json* value = p.ParamValue(name);
  return value ? value->dump(-1, ' ', false, Json::error_handler_t::replace) : absent;
}

}  // namespace

// The method table: first exact (case-sensitive) match wins.
Bridge::Answer Bridge::dispatch(const ParsedPayload& p, const std::string& sessionId, int contextId) {
  Answer a;
  const std::string& m = p.method;
  if (m == "SetGlobalVar") {
    globals_[p.Param("key")] = p.Param("value");
    a.payload = "true";
  } else if (m == "GetGlobalVar") {
    const auto it = globals_.find(p.Param("key"));
    a.payload = JsonQuote(it == globals_.end() ? std::string() : it->second);
  } else if (m == "execScript") {
    hooks_.run_include(p.Param("key"));
    a.payload = kQuotedOk;
  } else if (m == "ExecuteNative") {
    hooks_.execute_native(p.Param("key"));
    a.payload = kQuotedOk;
  } else if (m == "SaveToPDF") {
    captures_.save_pdf(home_, p.Param("path"), AnswerLater(hooks_.cdp, sessionId, contextId, p.id));
    a.send = false;
  } else if (m == "SaveToPNG") {
    const Json* fullPage = p.ParamValue("fullPage");
    captures_.save_png(home_, p.Param("path"), AnswerLater(hooks_.cdp, sessionId, contextId, p.id),
                       fullPage && fullPage->is_boolean() && fullPage->get<bool>());
    a.send = false;
  } else if (m == "RunProgram") {
    RunProgram(home_, p.Param("exe"), p.Param("args"));
    a.payload = kQuotedOk;
  } else if (m == "DownloadFile") {
    const std::string url = p.Param("url");
    DownloadFile(home_, url, p.Param("path"), [&] {
      return BrowserIdentity(client(), url, hooks_.user_agent ? hooks_.user_agent() : std::string());
    });
    a.payload = kQuotedOk;
  } else if (m == "Quit") {
    hooks_.quit();
    a.send = false;
  } else if (m == "ShowDevTools") {
    ShowDevTools(hooks_.browser_pid());
    a.payload = kQuotedOk;
  } else if (m == "GetPDFText") {
    a.payload = GetPDFText(client());
  } else if (m == "SavePDFText") {
    a.payload = SavePDFText(client(), home_, p.Param("path"));
  } else if (m == "OpenPDF") {
    a.payload = OpenPDF(client(), sessionId, p.Param("path"));
  } else if (m == "OpenPDF2") {
    a.payload = OpenPDF2(client(), home_, sessionId, p.Param("path1"), p.Param("path2"));
  } else if (m == "PDFtoText") {
    a.payload = PDFtoText(client(), home_, hooks_.profile_dir(), sessionId, p.Param("path1"), p.Param("path2"));
  } else if (m == "CDP") {
    a.payload = ForwardCdpCall(client(), p.Param("cdpMethod"), ParamsValueText(p, "cdpParams", "{}"), p.Param("sessionId"));
  } else if (m == "StepDone") {
    hooks_.step_done();
    a.payload = kQuotedOk;
  } else if (m == "StepFail") {
    // Ends the waiting step the same way the older wrapped stepFail notice
    // does, after logging why it failed.
    WriteLog("nativeHost: stepFail - " + LogExcerpt(p.Param("error")));
    hooks_.step_failed();
    a.payload = kQuotedOk;
  } else {
    a.ok = false;
    a.payload = JsonQuote("unknown method");
  }
  return a;
}

void Bridge::refuse(int executionContextId, size_t payloadSize) {
  const std::string& origin = client().contexts().origin(executionContextId);
  WriteLog("OnBindingCalled: refused, origin not trusted: [" + (origin.empty() ? "unknown" : origin) +
           "] context=" + std::to_string(executionContextId) + " (" + std::to_string(payloadSize) + " bytes)");
}

void Bridge::carry_out(const std::string& sessionId, const std::string& payload, int executionContextId) {
  // A page may call thousands of times a second: lines nobody takes are not
  // built, nor the copies of the payload in them.
  const bool logged = LogLineWanted();
  if (logged) WriteLog("OnBindingCalled payload = " + LogExcerpt(payload));
  const ParsedPayload p = ParsePayload(payload);
  Answer a;
  if (p.tooDeep) {
    WriteLog("OnBindingCalled: payload nested deeper than " + std::to_string(kMaxJsonDepth) + " levels, refused (" +
             std::to_string(payload.size()) + " bytes)");
    a.ok = false;
    a.payload = JsonQuote("payload nested too deeply");
  } else if (!p.ok) {
    return;
  } else {
    if (logged) WriteLog("OnBindingCalled method = [" + LogExcerpt(p.method) + "]");
    try {
      a = dispatch(p, sessionId, executionContextId);
    } catch (const std::exception& e) {
      a = Answer{true, false, JsonQuote(e.what())};
    } catch (...) {
      a = Answer{true, false, JsonQuote("unknown failure")};
    }
  }
  if (a.send) SendAnswer(client(), sessionId, executionContextId, p.id, a.ok, a.payload);
}
