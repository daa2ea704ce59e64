// The bridge's side of what the page's contexts report: calls through the
// nativeHost binding and new default contexts, which get the bridge script
// when their document is trusted. Window thread only.
#include "cdp/cdp_client.h"
#include "base/log.h"
#include "base/utf_text.h"
#include "bridge/bridge_script.h"
#include "bridge/bridge.h"
#include "bridge/parsed_payload.h"
#include "bridge/trusted_origins.h"
#include "cdp/cdp_connection.h"
#include "cdp/message_text.h"
#include "cdp/page_session.h"
#include "platform/console.h"

namespace {

// Cheap for the calls that are not legacy requests: the payload is read
// twice only for those.
void NoteLegacyRequest(const BridgeHooks& hooks, const std::string& payload) {
  if (!hooks.legacy_request_arrived || payload.find("\"ExecuteNative\"") == std::string::npos) return;
  const ParsedPayload p = ParsePayload(payload);
  if (p.ok && p.method == "ExecuteNative") hooks.legacy_request_arrived(p.Param("key"));
}

}  // namespace

// Once per origin: a flow that keeps visiting an untrusted site must not
// fill the log with the same line.
void Bridge::note_withheld(const std::string& origin) {
  // The blank page the browser starts with has no origin worth naming.
  if (origin.empty() || origin == "://" || !withheld_told_.insert(origin).second) return;
  WriteLog("bridge withheld from " + origin + ": origin not trusted");
}

void Bridge::on_binding_event(const CdpMessage& event) {
  const Json& root = *event.json;
  const auto paramsIt = root.find("params");
  if (paramsIt == root.end() || !paramsIt->is_object()) return;
  const Json& params = *paramsIt;
  const std::string* name = StringMember(params, "name");
  if (!name || *name != "nativeHost") return;
  // Read where it lies: a payload can be megabytes.
  const std::string* text = StringMember(params, "payload");
  const std::string other = text ? std::string() : MemberText(params, "payload");
  const std::string& payload = text ? *text : other;
  int contextId = 0;
  if (const auto ctx = params.find("executionContextId"); ctx != params.end()) contextId = JsonInt(*ctx, 0);
  // One check serves both uses of it.
  const bool trusted = trusted_.context_trusted(contextId);
  if (contextId != 0 && trusted) {
    // Scripts the host runs later (token refill, LoadEndJS) follow the last
    // caller; an untrusted frame must not be able to draw them into itself.
    client().run_host_scripts_in(contextId);
    if (LogLineWanted()) WriteLog("WndProc:executionContextId:" + std::to_string(contextId));
  }
  if (trusted) NoteLegacyRequest(hooks_, payload);
  if (!payload.empty()) lw::Console::instance().append_page_line("[binding] ", payload);
  if (trusted)
    carry_out(event.session_id, payload, contextId);
  else
    refuse(contextId, payload.size());
}

void Bridge::on_relayed_binding(const Json& params, const std::function<void(const std::string&)>& payload) {
  if (const auto ctx = params.find("executionContextId"); ctx != params.end() && ctx->is_number()) {
    const int id = JsonInt(*ctx, 0);
    if (!trusted_.context_trusted(id)) {
      WriteLog("[bindingCalled] refused, origin not trusted: context=" + std::to_string(id));
      return;
    }
    client().run_host_scripts_in(id);
    WriteLog("[bindingCalled] executionContextId=" + std::to_string(id));
  } else if (!trusted_.everything()) {
    WriteLog("[bindingCalled] refused, no calling context");
    return;
  }
  const std::string* name = StringMember(params, "name");
  if (!name || !AsciiEqualNoCase(*name, "nativeHost")) return;
  const std::string* text = StringMember(params, "payload");
  const std::string shown = text ? *text : "";
  NoteLegacyRequest(hooks_, shown);
  WriteLog("Runtime.bindingCalled payload=" + LogExcerpt(shown));
  payload(shown);
}

void Bridge::on_default_context(int contextId, const std::string& origin) {
  if (trusted_.context_trusted(contextId))
    install_for_context(client().session().session_id, contextId);
  else
    note_withheld(origin);
}

void Bridge::install_for_context(const std::string& sessionId, int contextId) {
  WriteLog("InstallBridgeForContext");
  if (contextId == 0) return;
  if (client().bridge_installed(contextId)) {
    WriteLog("InstallBridgeForContext:installed");
    return;
  }
  CdpRequest request = client().request_in(sessionId, "Runtime.evaluate", {.family = IdFamily::Command});
  request.params("{\"expression\":" + JsonQuote(trusted_.guarded(BridgeScript())) +
                 ",\"contextId\":" + std::to_string(contextId) + "}");
  WriteLog("InstallBridgeForContext send: " + request.text());
  client().send(std::move(request));
  client().note_bridge_installed(contextId);
}
