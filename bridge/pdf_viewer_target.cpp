#include "bridge/pdf_viewer_target.h"

#include <chrono>

#include "app/log.h"
#include "cdp/message_text.h"
#include "cdp/waits.h"
#include "cdp/ws_connection.h"
#include "platform/event_loop.h"

namespace {

bool IsPdfViewer(const std::string& type, const std::string& url) {
  return type == "iframe" && url.rfind(kPdfViewerUrlPrefix, 0) == 0;
}

bool IsErrorReply(const std::string& reply) { return reply.empty() || Contains(reply, "\"error\""); }

// Lets the window handle its messages for `ms` without listing again before then.
void PumpFor(int ms) {
  lw::EventLoop::instance().spin_until([] { return false; }, ms);
}

}  // namespace

std::string FindPdfViewerTargetId(int timeout_ms) {
  const int id = NextRequestId();
  const std::string req = "{\"id\":" + std::to_string(id) + ",\"method\":\"Target.getTargets\"}";
  WriteLog("FindPdfViewerTargetId req = " + req);
  const std::string res = SendAndWait(g_WsConn, req, id, timeout_ms);
  WriteLog("FindPdfViewerTargetId res = " + res);
  if (IsErrorReply(res)) return "";

  const auto msg = ParseJson(res);
  if (!msg || !msg->is_object()) return "";
  const auto result = msg->find("result");
  if (result == msg->end() || !result->is_object()) return "";
  const auto infos = result->find("targetInfos");
  if (infos == result->end() || !infos->is_array()) return "";

  for (const auto& info : *infos) {
    if (!info.is_object()) continue;
    const std::string url = MemberText(info, "url");
    if (!IsPdfViewer(MemberText(info, "type"), url)) continue;
    const std::string targetId = MemberText(info, "targetId");
    WriteLog("FindPdfViewerTargetId hit = " + targetId + " url=" + url);
    return targetId;
  }
  WriteLog("FindPdfViewerTargetId: not found");
  return "";
}

std::string AttachPdfViewerTarget(const std::string& targetId) {
  if (targetId.empty()) {
    WriteLog("AttachPdfViewerTarget: empty targetId");
    return "";
  }
  const int id = NextRequestId();
  const std::string req = "{\"id\":" + std::to_string(id) +
                          ",\"method\":\"Target.attachToTarget\",\"params\":{\"targetId\":" + JsonQuote(targetId) +
                          ",\"flatten\":true}}";
  WriteLog("AttachPdfViewerTarget req = " + req);
  const std::string res = SendAndWait(g_WsConn, req, id, kPdfAttachTimeoutMs);
  WriteLog("AttachPdfViewerTarget res = " + res);
  if (IsErrorReply(res)) {
    WriteLog("AttachPdfViewerTarget failed = " + res);
    return "";
  }
  const auto msg = ParseJson(res);
  if (!msg || !msg->is_object()) return "";
  const auto result = msg->find("result");
  if (result == msg->end() || !result->is_object() || !result->contains("sessionId")) return "";
  const std::string sessionId = MemberText(*result, "sessionId");
  WriteLog("AttachPdfViewerTarget sid = " + sessionId);
  return sessionId;
}

std::string FindAndAttachPdfViewer() {
  const std::string targetId = FindPdfViewerTargetId(kPdfTargetListTimeoutMs);
  if (targetId.empty()) {
    WriteLog("AttachPdfViewerTarget: targetId not found");
    return "";
  }
  return AttachPdfViewerTarget(targetId);
}

bool WaitForPdfViewerTarget(int timeout_ms, std::string& targetId) {
  targetId.clear();
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(timeout_ms)) {
    std::string found = FindPdfViewerTargetId(kPdfTargetListTimeoutMs);
    if (!found.empty()) {
      targetId = std::move(found);
      WriteLog("WaitForPdfViewerTarget hit = " + targetId);
      return true;
    }
    PumpFor(kPdfTargetPollPauseMs);
  }
  WriteLog("WaitForPdfViewerTarget timeout");
  return false;
}

std::string CDP_Eval(const std::string& sessionId, const std::string& expression, int timeout_ms) {
  if (sessionId.empty()) return "{\"ok\":false,\"error\":\"empty sessionId\"}";
  const int id = NextRequestId();
  const std::string req = "{\"id\":" + std::to_string(id) + ",\"sessionId\":" + JsonQuote(sessionId) +
                          ",\"method\":\"Runtime.evaluate\",\"params\":{\"expression\":" + JsonQuote(expression) +
                          ",\"returnByValue\":true,\"awaitPromise\":true}}";
  WriteLog("CDP_Eval req = " + req);
  const std::string res = SendAndWait(g_WsConn, req, id, timeout_ms);
  WriteLog("CDP_Eval res = " + res);
  return res;
}
