/*
 * Parses a received text once and copies out its top-level id, method and session, from which
 * RouteOf picks the route. Text that does not parse returns early and keeps the default
 * kUnreadable.
 */
#include "cdp/cdp_message.h"

#include <utility>

namespace {

CdpRoute RouteOf(const CdpMessage& m) {
  // Tested first, so a message with an id stays a reply whatever its method says.
  if (m.has_id || !m.json->is_object()) return CdpRoute::kGeneral;
  if (m.method == "Runtime.bindingCalled") return CdpRoute::kBinding;
  if (m.method == "Page.loadEventFired") return CdpRoute::kLoadEvent;
  if (m.method == "Page.lifecycleEvent") return CdpRoute::kLifecycle;
  if (m.method == "Runtime.consoleAPICalled" || m.method == "Log.entryAdded") return CdpRoute::kConsole;
  return CdpRoute::kGeneral;
}

}  // namespace

CdpMessage ReadCdpMessage(std::string text) {
  CdpMessage m;
  m.json = ParseJson(text);
  m.text = std::move(text);
  if (!m.json) return m;
  const Json& root = *m.json;
  if (root.is_object()) {
    if (const auto id = root.find("id"); id != root.end()) {
      m.has_id = true;
      // An id such as "7" in quotes still marks a reply, but with id -1.
      m.id = JsonInt(*id, -1);
    }
    if (const auto method = root.find("method"); method != root.end() && method->is_string())
      m.method = method->get<std::string>();
    m.session_id = MemberText(root, "sessionId");
  }
  m.route = RouteOf(m);
  return m;
}
