/*
 * Turns a Runtime.evaluate response into the text of its value, or into a ScriptError when it
 * carries exceptionDetails. EvaluationResult() checks for the exception first and only then looks
 * for the remote object; ScriptExceptionReason() draws the same reason from raw JSON text. Missing
 * or misshapen members lead to an empty string, so an empty result does not prove that the script
 * returned one.
 */
#include "cdp/script_result.h"

#include "cdp/message_text.h"

namespace {

// The remote object of a Runtime.evaluate response: result.result.
const Json* RemoteObject(const Json& response) {
  if (!response.is_object()) return nullptr;
  const auto outer = response.find("result");
  if (outer == response.end() || !outer->is_object()) return nullptr;
  const auto inner = outer->find("result");
  if (inner == outer->end() || !inner->is_object()) return nullptr;
  // Points into `response`, so it is valid only while that object lives unchanged.
  return &*inner;
}

std::string RenderRemoteObject(const Json& remote) {
  const auto type = remote.find("type");
  if (type == remote.end() || !type->is_string()) return "";
  const std::string& t = type->get_ref<const std::string&>();
  const auto value = remote.find("value");
  if (t == "string") return value != remote.end() && value->is_string() ? value->get<std::string>() : "";
  // A number sent without a value member, as NaN is, gives an empty string.
  if (t == "number" || t == "boolean") return value != remote.end() ? JsonText(*value) : "";
  if (t == "null") return "";
  return "[object]";
}

bool HasExceptionDetails(const Json& response) {
  if (!response.is_object()) return false;
  const auto result = response.find("result");
  return result != response.end() && result->is_object() && result->contains("exceptionDetails");
}

// Without a line break find() gives npos, which keeps the whole text.
std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

std::string ExceptionReason(const Json& response) {
  if (!response.is_object()) return "";
  const auto result = response.find("result");
  if (result == response.end() || !result->is_object()) return "";
  const auto details = result->find("exceptionDetails");
  if (details == result->end() || !details->is_object()) return "";
  // An Error's description wins and is cut to its first line, which leaves out the stack. For
  // `throw 42` with the text "Uncaught" the reason is "Uncaught 42".
  if (const auto exception = details->find("exception"); exception != details->end() && exception->is_object()) {
    const std::string description = MemberText(*exception, "description");
    if (!description.empty()) return FirstLine(description);
    // A thrown string or number has no description, only its value.
    if (const auto value = exception->find("value"); value != exception->end())
      return MemberText(*details, "text") + " " + JsonText(*value);
  }
  return MemberText(*details, "text");
}

}  // namespace

std::string ScriptExceptionReason(const std::string& response) {
  const auto parsed = ParseJson(response);
  return parsed ? ExceptionReason(*parsed) : "";
}

std::string EvaluationResult(const CdpMessage& reply) {
  if (!reply.json) return "";
  const Json& root = *reply.json;
  // Only the reply's own member counts: a value the script returned may
  // well hold a member of that name.
  if (HasExceptionDetails(root)) {
    std::string reason = ExceptionReason(root);
    // The mere presence of exceptionDetails decides the throw, so details that are not an object,
    // or hold no text, still need a reason here.
    if (reason.empty()) reason = "the script threw";
    throw ScriptError("JS exception: " + reply.text, reason);
  }
  const Json* remote = RemoteObject(root);
  return remote ? RenderRemoteObject(*remote) : "";
}
