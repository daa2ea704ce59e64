/*
 * Reads what context, dialog and frame events carry. The functions given a whole message go
 * through EventParams(), so one without parsed JSON or an object as params yields an empty result.
 * None of them checks the event's method; the caller must pick the one that fits.
 */
#include "cdp/event_contents.h"

#include "base/utf_text.h"

namespace {

// The pointer leads into obj, so it is good only while obj lives unchanged.
const Json* ObjectMember(const Json& obj, const char* name) {
  if (!obj.is_object()) return nullptr;
  const auto it = obj.find(name);
  return it != obj.end() && it->is_object() ? &*it : nullptr;
}

bool IsDefaultContext(const Json& context) {
  const Json* aux = ObjectMember(context, "auxData");
  if (!aux || !aux->contains("isDefault")) return false;
  // Compared as lower-case text, so "True" and "1" count as well as "true".
  const std::string flag = AsciiLower(MemberText(*aux, "isDefault"));
  return flag == "true" || flag == "1";
}

}  // namespace

const Json* EventParams(const CdpMessage& event) { return event.json ? ObjectMember(*event.json, "params") : nullptr; }

std::optional<AnnouncedContext> AnnouncedContextOf(const Json& params) {
  const Json* context = ObjectMember(params, "context");
  if (!context) return std::nullopt;
  AnnouncedContext announced;
  if (const auto it = context->find("id"); it != context->end() && it->is_number()) announced.id = JsonInt(*it, 0);
  announced.origin = MemberText(*context, "origin");
  announced.is_default = IsDefaultContext(*context);
  return announced;
}

std::optional<AnnouncedContext> DefaultContextOf(const CdpMessage& event) {
  const Json* params = EventParams(event);
  std::optional<AnnouncedContext> context = params ? AnnouncedContextOf(*params) : std::nullopt;
  // An id of 0 means none could be read, as 0 is the fallback given to JsonInt() above.
  if (!context || !context->is_default || context->id == 0) return std::nullopt;
  return context;
}

JavaScriptDialog JavaScriptDialogOf(const CdpMessage& event) {
  const Json* params = EventParams(event);
  if (!params) return {};
  return {MemberText(*params, "type"), MemberText(*params, "message"), MemberText(*params, "defaultPrompt")};
}

std::optional<std::string> MainFrameUrl(const CdpMessage& event) {
  const Json* params = EventParams(event);
  const Json* frame = params ? ObjectMember(*params, "frame") : nullptr;
  // A frame that names a parent is a child frame, not the main one.
  if (!frame || frame->contains("parentId")) return std::nullopt;
  // After a failed navigation url names the browser's error page, and unreachableUrl the address
  // that was wanted.
  const std::string unreachable = MemberText(*frame, "unreachableUrl");
  return unreachable.empty() ? MemberText(*frame, "url") : unreachable;
}
