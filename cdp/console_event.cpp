/*
 * Turns a console event into the line the page printed. ConsoleEventText() picks the source by the
 * event's method, joining a console call's arguments through ArgumentText(), and PageConsoleLine()
 * then drops the host's own lines. The string overload parses first and gives nothing when that
 * fails.
 */
#include "cdp/console_event.h"

#include "cdp/message_text.h"

namespace {

std::string ArgumentText(const Json& arg) {
  if (!arg.is_object()) return "";
  if (const auto value = arg.find("value"); value != arg.end()) return JsonText(*value);
  // Numbers that JSON cannot write, such as NaN, come here without a value.
  if (const auto unserializable = arg.find("unserializableValue"); unserializable != arg.end())
    return JsonText(*unserializable);
  if (const auto description = arg.find("description"); description != arg.end()) return JsonText(*description);
  return MemberText(arg, "type");  // undefined has nothing else
}

std::optional<std::string> ConsoleEventText(const Json& event) {
  if (!event.is_object()) return std::nullopt;
  const auto params = event.find("params");
  if (params == event.end() || !params->is_object()) return std::nullopt;
  const std::string method = MemberText(event, "method");
  if (method == "Log.entryAdded") {
    const auto entry = params->find("entry");
    if (entry == params->end()) return std::nullopt;
    return MemberText(*entry, "text");
  }
  if (method != "Runtime.consoleAPICalled") return std::nullopt;
  const auto args = params->find("args");
  if (args == params->end() || !args->is_array()) return std::nullopt;
  std::string line;
  for (const Json& arg : *args) {
    // Tests the line, not the position: arguments "" and "a" give "a" with no leading space. No
    // arguments give an empty line, which is still a line and not nullopt.
    if (!line.empty()) line += ' ';
    line += ArgumentText(arg);
  }
  return line;
}

// The banner is compared whole, the probes by prefix; a script whose wording changes must be
// matched here too, or its line passes as page output.
bool IsHostsOwnLine(const std::string& line) {
  return line == "CDP external bridge installed (all methods wired)" || line.starts_with("[OnLoad start] ") ||
         line.starts_with("[After LoadEnd] ");
}

}  // namespace

std::optional<std::string> PageConsoleLine(const Json& event) {
  std::optional<std::string> line = ConsoleEventText(event);
  if (line && IsHostsOwnLine(*line)) return std::nullopt;
  return line;
}

std::optional<std::string> PageConsoleLine(const std::string& eventJson) {
  const std::optional<Json> event = ParseJson(eventJson);
  if (!event) return std::nullopt;
  return PageConsoleLine(*event);
}
