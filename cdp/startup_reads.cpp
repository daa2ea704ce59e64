/*
 * Sends a request and blocks for its reply, and picks a page's target id out of a reply's text.
 * The two functions share no state.
 */
#include "cdp/startup_reads.h"

#include <stdexcept>

#include "cdp/message_text.h"

std::string SendAndReadReply(const CdpConnection& conn, const std::string& request) {
  conn.send(request);
  for (;;) {
    std::string msg = conn.receive();
    if (msg.empty()) return "";
    // Messages without an id are dropped. The id is not compared with the request's, so no other
    // request may be awaiting its reply.
    if (Contains(msg, "\"id\":")) return msg;
  }
}

std::string FirstPageTarget(const std::string& response, const std::string& filter) {
  const auto parsed = ParseJson(response);
  if (!parsed) throw std::runtime_error("getTargets: JSON parse error");
  const Json& root = *parsed;
  // Points into parsed, which must outlive the loop below.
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
    // The first page is the fallback: for pages A and B, a filter found only in B's url gives B,
    // one found in neither gives A.
    if (!remembered) {
      first = targetId->get<std::string>();
      remembered = true;
    }
  }
  return first;
}
