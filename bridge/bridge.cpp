#include "bridge/bridge.h"

#include <exception>

#include "base/log.h"
#include "bridge/bridge_answer.h"
#include "bridge/parsed_payload.h"
#include "cdp/cdp_client.h"
#include "base/json_text.h"

Bridge::Bridge(BridgeHooks hooks, CdpClient& cdp, const HomePaths& home)
    : hooks_(std::move(hooks)),
      client_(cdp),
      home_(home),
      trusted_(hooks_.allowed_origins,
               [this](int contextId) -> const std::string& { return client().context_origin(contextId); }),
      captures_(cdp) {}

struct Bridge::Answer {
  bool send = true;  // false: no answer now (Quit), or one sent later (captures)
  bool ok = true;
  std::string payload = "null";
};

namespace {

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
// A capture answered after a relaunch names a session the new browser does
// not know: the browser refuses the answer, and the page it was for is gone.
CaptureDone AnswerLater(CdpClient& client, const std::string& sessionId, int contextId, const std::string& id) {
  return [&client, sessionId, contextId, id](bool ok, const std::string& reason) {
    SendAnswer(client, sessionId, contextId, id, ok, JsonQuote(ok ? "ok" : reason));
  };
}

}  // namespace

const Bridge::Method* Bridge::find_method(const std::string& name) {
  for (const Method& method : methods())
    if (name == method.name) return &method;
  return nullptr;
}

std::vector<std::string> Bridge::method_names() {
  std::vector<std::string> names;
  for (const Method& method : methods()) names.emplace_back(method.name);
  return names;
}

Bridge::Answer Bridge::dispatch(const ParsedPayload& p, const std::string& sessionId, int contextId) {
  const Method* method = find_method(p.method);
  if (!method) return {true, false, JsonQuote("unknown method")};
  std::string payload = method->run(*this, Call{p, sessionId, contextId});
  return {method->reply == Reply::kNow, true, std::move(payload)};
}

CaptureDone Bridge::answer_later(const Call& call) {
  return AnswerLater(client(), call.session_id, call.context_id, call.p.id);
}

void Bridge::refuse(int executionContextId, size_t payloadSize) {
  const std::string& origin = client().context_origin(executionContextId);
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
      // The page's promise must settle whatever a method threw.
      a = Answer{true, false, JsonQuote("unknown failure")};
    }
  }
  if (a.send) SendAnswer(client(), sessionId, executionContextId, p.id, a.ok, a.payload);
}
