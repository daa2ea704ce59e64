/*
 * Finds the PDF viewer among the browser's targets, opens a session on it and evaluates
 * expressions in sessions. The searches all rest on ListPdfViewerTargets, which filters one
 * listing; FindPdfViewerTargetId picks from it and WaitForPdfViewerTarget repeats that with
 * pauses. A target id only names the viewer: evaluation needs the session id that attaching
 * returns, so the order is find, attach, evaluate. Nothing is remembered here between calls;
 * viewers to be ignored are passed in by the caller.
 */
#include "bridge/pdf_viewer_target.h"

#include <algorithm>
#include <chrono>

#include "cdp/cdp_client.h"
#include "cdp/cdp_connection.h"
#include "cdp/page_session.h"
#include "base/log.h"
#include "cdp/message_text.h"
#include "cdp/waits.h"
#include "platform/event_loop.h"

namespace {

bool IsPdfViewer(const std::string& type, const std::string& url) {
  return type == "iframe" && url.rfind(kPdfViewerUrlPrefix, 0) == 0;
}

// Once this returns false the reply is present, so callers may dereference it; IsObject must
// therefore be asked second.
bool IsErrorReply(const std::optional<CdpMessage>& reply) {
  return !reply || reply->text.empty() || Contains(reply->text, "\"error\"");
}

bool IsObject(const CdpMessage& reply) { return reply.json && reply.json->is_object(); }

// Lets the window handle its messages for `ms` without listing again before then.
void PumpFor(int ms) {
  // The condition is never true, so the loop runs for the whole time.
  lw::EventLoop::instance().spin_until([] { return false; }, ms);
}

}  // namespace

// An empty vector means the browser answered and has no viewer; nullopt means there was no usable
// answer.
std::optional<std::vector<PdfViewerTarget>> ListPdfViewerTargets(CdpClient& client, int timeout_ms) {
  // The empty session id addresses the browser itself rather than a page.
  CdpRequest request = client.request_in("", "Target.getTargets");
  WriteLog("FindPdfViewerTargetId req = " + request.text());
  const std::optional<CdpMessage> reply = client.call(std::move(request), timeout_ms);
  WriteLog("FindPdfViewerTargetId res = " + ReplyText(reply));
  if (IsErrorReply(reply) || !IsObject(*reply)) return std::nullopt;
  const Json* msg = &*reply->json;
  const auto result = msg->find("result");
  if (result == msg->end() || !result->is_object()) return std::nullopt;
  const auto infos = result->find("targetInfos");
  if (infos == result->end() || !infos->is_array()) return std::nullopt;

  std::vector<PdfViewerTarget> viewers;
  for (const auto& info : *infos) {
    if (!info.is_object()) continue;
    // Held in a local because it is tested first and then moved into the result.
    std::string url = MemberText(info, "url");
    if (!IsPdfViewer(MemberText(info, "type"), url)) continue;
    viewers.push_back({MemberText(info, "targetId"), std::move(url), MemberText(info, "parentId")});
  }
  return viewers;
}

// Example with previous viewer A: while A and B are both listed under page P the answer is "", and
// once A is gone it is B. If A belongs to another page, B is returned at once.
std::string FindPdfViewerTargetId(CdpClient& client, int timeout_ms, const std::vector<std::string>& previousViewers) {
  const auto viewers = ListPdfViewerTargets(client, timeout_ms);
  // A failed listing looks the same as no viewer, so a waiting caller simply tries again.
  if (!viewers) return "";
  const auto isPrevious = [&](const PdfViewerTarget& v) {
    return std::find(previousViewers.begin(), previousViewers.end(), v.targetId) != previousViewers.end();
  };
  const auto hit = std::find_if_not(viewers->begin(), viewers->end(), isPrevious);
  if (hit == viewers->end()) {
    WriteLog("FindPdfViewerTargetId: not found");
    return "";
  }
  // The viewer of the page's previous document outlives the navigation for a
  // moment; while it is listed, a later search could still pick it.
  for (const auto& v : *viewers) {
    if (isPrevious(v) && v.parentId == hit->parentId) {
      WriteLog("FindPdfViewerTargetId: previous viewer still listed = " + v.targetId);
      return "";
    }
  }
  WriteLog("FindPdfViewerTargetId hit = " + hit->targetId + " url=" + hit->url);
  return hit->targetId;
}

std::vector<std::string> PdfViewerTargetIds(CdpClient& client) {
  std::vector<std::string> ids;
  // After a failed listing the result is empty, and a search given it treats every viewer as new.
  if (const auto viewers = ListPdfViewerTargets(client, kPdfTargetListTimeoutMs))
    for (const auto& v : *viewers) ids.push_back(v.targetId);
  return ids;
}

std::string AttachPdfViewerTarget(CdpClient& client, const std::string& targetId) {
  if (targetId.empty()) {
    WriteLog("AttachPdfViewerTarget: empty targetId");
    return "";
  }
  // With flatten, the session shares this connection and its messages carry a sessionId, which is
  // how request_in addresses it later.
  CdpRequest request = client.request_in("", "Target.attachToTarget")
                           .params("{\"targetId\":" + JsonQuote(targetId) + ",\"flatten\":true}");
  WriteLog("AttachPdfViewerTarget req = " + request.text());
  const std::optional<CdpMessage> reply = client.call(std::move(request), kPdfAttachTimeoutMs);
  WriteLog("AttachPdfViewerTarget res = " + ReplyText(reply));
  if (IsErrorReply(reply)) {
    WriteLog("AttachPdfViewerTarget failed = " + ReplyText(reply));
    return "";
  }
  if (!IsObject(*reply)) return "";
  const Json* msg = &*reply->json;
  const auto result = msg->find("result");
  if (result == msg->end() || !result->is_object() || !result->contains("sessionId")) return "";
  const std::string sessionId = MemberText(*result, "sessionId");
  WriteLog("AttachPdfViewerTarget sid = " + sessionId);
  return sessionId;
}

bool PageShowsPdf(CdpClient& client) {
  // Without an attached page there is nothing to ask.
  if (client.session().session_id.empty()) return false;
  const CdpMessage res = CDP_EvalReply(client, client.session().session_id, "document.contentType", kPdfAttachTimeoutMs);
  if (!res.json || !res.json->is_object()) return false;
  // The const operator[] requires an existing key, hence the contains() test before each use.
  const Json* remote = res.json->contains("result") ? &(*res.json)["result"] : nullptr;
  if (!remote || !remote->is_object() || !remote->contains("result")) return false;
  return MemberText((*remote)["result"], "value") == "application/pdf";
}

std::string FindAndAttachPdfViewer(CdpClient& client) {
  // No previous viewers are given, so the first viewer in the browser's order is taken, whichever
  // page it belongs to.
  std::string targetId = FindPdfViewerTargetId(client, kPdfTargetListTimeoutMs);
  // The viewer is listed only some time after the PDF's load event, so a
  // script step right after the load would find none. A page without a PDF
  // is still answered after one listing.
  if (targetId.empty() && PageShowsPdf(client)) WaitForPdfViewerTarget(client, kPdfViewerShowTimeoutMs, targetId);
  // A wait that times out leaves targetId empty, so this one test covers both ways of finding
  // nothing.
  if (targetId.empty()) {
    WriteLog("AttachPdfViewerTarget: targetId not found");
    return "";
  }
  return AttachPdfViewerTarget(client, targetId);
}

bool WaitForPdfViewerTarget(CdpClient& client, int timeout_ms, std::string& targetId, const std::vector<std::string>& previousViewers) {
  // Cleared first so that a time-out never leaves the caller with an old id.
  targetId.clear();
  const auto start = std::chrono::steady_clock::now();
  // The time is checked only between rounds, so the wait can overrun by about one listing and one
  // pause: 3000 ms may become some 3400. With a timeout of 0 no listing is made at all.
  while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(timeout_ms)) {
    std::string found = FindPdfViewerTargetId(client, kPdfTargetListTimeoutMs, previousViewers);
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

CdpMessage CDP_EvalReply(CdpClient& client, const std::string& sessionId, const std::string& expression, int timeout_ms) {
  if (sessionId.empty()) return ReadCdpMessage("{\"ok\":false,\"error\":\"empty sessionId\"}");
  // The fixed text around the expression takes 56 bytes and its quotes 2, so 64 is enough unless
  // characters need escaping.
  CdpRequest request = client.request_in(sessionId, "Runtime.evaluate", {.params_size = expression.size() + 64});
  // Refers to text inside the request, so the params must be complete before the request is moved
  // into the call.
  std::string& params = request.params_text();
  params += "{\"expression\":";
  AppendJsonQuoted(params, expression);
  // returnByValue makes the reply carry the object itself, which ExtractionResultFromEval reads as
  // `value`; without it only a handle would come back. awaitPromise lets an asynchronous script
  // finish first.
  params += ",\"returnByValue\":true,\"awaitPromise\":true}";
  WriteLog("CDP_Eval req = " + request.text());
  std::optional<CdpMessage> reply = client.call(std::move(request), timeout_ms);
  WriteLog("CDP_Eval res = " + ReplyText(reply));
  // A missing reply becomes the fixed time-out message, so callers have a message to read either
  // way.
  return reply ? std::move(*reply) : ReadCdpMessage(kTimeoutResponse);
}

std::string CDP_Eval(CdpClient& client, const std::string& sessionId, const std::string& expression, int timeout_ms) {
  return CDP_EvalReply(client, sessionId, expression, timeout_ms).text;
}
