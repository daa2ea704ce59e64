#include "cdp/waits.h"

#include <stdexcept>

#include "app/globals.h"
#include "app/log.h"
#include "cdp/browser_loss.h"
#include "cdp/message_text.h"
#include "cdp/reader_thread.h"
#include "platform/event_loop.h"

std::map<int, TCdpWaitItem> g_CdpWaits;

namespace {

bool Arrived(int id) {
  const auto it = g_CdpWaits.find(id);
  return it != g_CdpWaits.end() && it->second.done;
}

// Removes the waiter's entry on every way out, a throwing send included, so
// a late response to a request that never left finds nobody.
struct WaitEntry {
  explicit WaitEntry(int id) : id(id) {
    g_CdpWaits[id] = TCdpWaitItem{};
    MarkIdInFlight(id);
  }
  ~WaitEntry() {
    g_CdpWaits.erase(id);
    ReleaseIdInFlight(id);
  }
  WaitEntry(const WaitEntry&) = delete;
  WaitEntry& operator=(const WaitEntry&) = delete;
  int id;
};

// The remote object of a Runtime.evaluate response: result.result.
const Json* RemoteObject(const Json& response) {
  if (!response.is_object()) return nullptr;
  const auto outer = response.find("result");
  if (outer == response.end() || !outer->is_object()) return nullptr;
  const auto inner = outer->find("result");
  if (inner == outer->end() || !inner->is_object()) return nullptr;
  return &*inner;
}

std::string RenderRemoteObject(const Json& remote) {
  const auto type = remote.find("type");
  if (type == remote.end() || !type->is_string()) return "";
  const std::string& t = type->get_ref<const std::string&>();
  const auto value = remote.find("value");
  if (t == "string") return value != remote.end() && value->is_string() ? value->get<std::string>() : "";
  if (t == "number" || t == "boolean") return value != remote.end() ? JsonText(*value) : "";
  if (t == "null") return "";
  return "[object]";
}

std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

}  // namespace

std::string ScriptExceptionReason(const std::string& response) {
  const auto parsed = ParseJson(response);
  if (!parsed || !parsed->is_object()) return "";
  const auto result = parsed->find("result");
  if (result == parsed->end() || !result->is_object()) return "";
  const auto details = result->find("exceptionDetails");
  if (details == result->end() || !details->is_object()) return "";
  if (const auto exception = details->find("exception"); exception != details->end() && exception->is_object()) {
    const std::string description = MemberText(*exception, "description");
    if (!description.empty()) return FirstLine(description);
    // A thrown string or number has no description, only its value.
    if (const auto value = exception->find("value"); value != exception->end())
      return MemberText(*details, "text") + " " + JsonText(*value);
  }
  return MemberText(*details, "text");
}

std::string SendAndWait(const WsConnection& conn, const std::string& request, int id, int timeout_ms) {
  WaitEntry entry(id);
  const int generation = SessionGeneration();
  WS_Send(conn, request);
  // The loop returns the moment the reader posts, so the wait costs what the
  // browser costs; the arrival test also runs once with a time-out of 0.
  // Once the reader has ended nobody will deliver the response: stop at
  // once rather than hold the window thread for the whole time-out.
  auto& loop = lw::EventLoop::instance();
  const auto sessionLost = [generation] { return SessionGeneration() != generation; };
  loop.spin_until([&] { return Arrived(id) || ReaderThreadStopped() || sessionLost(); }, timeout_ms);
  if (!Arrived(id) && ReaderThreadStopped()) {
    loop.process_pending();  // what the reader posted before it ended, its loss notice too
    if (!Arrived(id)) WriteLog("SendAndWait: connection ended, id=" + std::to_string(id));
  }
  const auto it = g_CdpWaits.find(id);
  if (it != g_CdpWaits.end() && it->second.done) return std::move(it->second.response);
  if (sessionLost()) throw BrowserLostError("the browser was lost before it answered request " + std::to_string(id));
  return kTimeoutResponse;
}

bool HandleCDPResponse(const Json& msg, std::string& text) {
  if (!msg.is_object()) return false;
  const auto idMember = msg.find("id");
  if (idMember == msg.end()) return false;
  const int id = JsonInt(*idMember, -1);
  if (id < 0) return false;
  const auto it = g_CdpWaits.find(id);
  if (it == g_CdpWaits.end()) return false;
  it->second.done = true;
  it->second.response = std::move(text);
  WriteLog("HandleCDPResponse matched id=" + std::to_string(id));
  return true;
}

void HandleCDPResponse(const std::string& text) {
  const auto msg = ParseJson(text);
  if (!msg) return;
  std::string copy = text;
  HandleCDPResponse(*msg, copy);
}

std::string EvalJS(const WsConnection& conn, const std::string& sessionId, const std::string& script) {
  const int id = NextDirectId();
  std::string request;
  request.reserve(script.size() + sessionId.size() + 192);
  request += "{\"id\":";
  request += std::to_string(id);
  request += ", \"sessionId\":\"";
  request += sessionId;
  request += "\", \"method\":\"Runtime.evaluate\", \"params\":{   \"expression\":\"";
  request += JsonEscape(script);
  request += "\",   \"awaitPromise\":true,   \"returnByValue\":true,   \"userGesture\":true }}";

  const std::string response = SendAndWait(conn, request, id, kEvalJsTimeoutMs);
  if (response == kTimeoutResponse) {
    const std::string reason = ReaderThreadStopped() ? "the connection to the browser ended before the script answered"
                                                     : "no answer from the page within " +
                                                           std::to_string(kEvalJsTimeoutMs / 1000) + " s";
    throw ScriptError("EvalJS: " + reason, reason);
  }
  if (Contains(response, "\"exceptionDetails\"")) {
    std::string reason = ScriptExceptionReason(response);
    if (reason.empty()) reason = "the script threw";
    throw ScriptError("JS exception: " + response, reason);
  }
  const auto parsed = ParseJson(response);
  if (!parsed) return "";
  const Json* remote = RemoteObject(*parsed);
  return remote ? RenderRemoteObject(*remote) : "";
}

void WatchResponse(int id) { g_CdpWaits[id] = TCdpWaitItem{}; }

std::optional<std::string> TakeWatchedResponse(int id) {
  const auto it = g_CdpWaits.find(id);
  if (it == g_CdpWaits.end()) return std::nullopt;
  std::optional<std::string> response;
  if (it->second.done) response = std::move(it->second.response);
  g_CdpWaits.erase(it);
  return response;
}

void SendSessionCommand(const std::string& method, const std::string& params) {
  const int id = NextCommandId();
  WS_Send(g_WsConn, "{\"id\":" + std::to_string(id) + ",\"sessionId\":\"" + StrGSession1 + "\",\"method\":\"" +
                        method + "\",\"params\":" + params + "}");
}

std::string SendAndReadReply(const WsConnection& conn, const std::string& request) {
  WS_Send(conn, request);
  for (;;) {
    std::string msg = WS_Recv(conn);
    if (msg.empty()) return "";
    if (Contains(msg, "\"id\":")) return msg;
  }
}

std::string getTargets(const std::string& response, const std::string& filter) {
  const auto parsed = ParseJson(response);
  if (!parsed) throw std::runtime_error("getTargets: JSON parse error");
  const Json& root = *parsed;
  const Json* infos = nullptr;
  if (root.is_object()) {
    const auto result = root.find("result");
    if (result != root.end() && result->is_object()) {
      const auto list = result->find("targetInfos");
      if (list != result->end() && list->is_array()) infos = &*list;
    }
  }
  if (!infos) throw std::runtime_error("getTargets: targetInfos missing");

  std::string first;
  bool remembered = false;
  for (const Json& target : *infos) {
    if (!target.is_object()) continue;
    const auto type = target.find("type");
    const auto targetId = target.find("targetId");
    if (type == target.end() || !type->is_string() || type->get_ref<const std::string&>() != "page") continue;
    if (targetId == target.end() || !targetId->is_string()) continue;
    const auto url = target.find("url");
    const std::string urlText = url != target.end() && url->is_string() ? url->get<std::string>() : "";
    if (!filter.empty() && Contains(urlText, filter)) return targetId->get<std::string>();
    if (!remembered) {
      first = targetId->get<std::string>();
      remembered = true;
    }
  }
  return first;
}
