#include "cdp/message_text.h"

#include <charconv>
#include <cstdio>

namespace {

void AppendJsonEscaped(std::string& out, std::string_view text) {
  for (const char c : text) {
    switch (c) {
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default:
        // Bytes of non-ASCII characters are >= 0x80 and pass unchanged.
        if (static_cast<unsigned char>(c) < 0x20) {
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\u%04X", static_cast<unsigned>(static_cast<unsigned char>(c)));
          out += hex;
        } else {
          out += c;
        }
    }
  }
}

}  // namespace

std::string JsonQuote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  AppendJsonEscaped(out, text);
  out += '"';
  return out;
}

std::string JsonEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  AppendJsonEscaped(out, text);
  return out;
}

std::string JsLiteral(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (const char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      default: out += c;
    }
  }
  out += '"';
  return out;
}

bool Contains(std::string_view text, std::string_view literal) {
  return text.find(literal) != std::string_view::npos;
}

std::optional<std::string> ExtractAfter(std::string_view text, std::string_view key) {
  const auto at = text.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  const auto start = at + key.size();
  const auto end = text.find('"', start);
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(text.substr(start, end - start));
}

bool NestedDeeperThan(std::string_view text, int limit) {
  int depth = 0;
  bool inString = false;
  bool escaped = false;
  for (const char c : text) {
    if (inString) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

std::optional<Json> ParseJson(std::string_view text) {
  if (NestedDeeperThan(text, kMaxJsonDepth)) return std::nullopt;
  return ParseJsonWithinDepth(text);
}

std::optional<Json> ParseJsonWithinDepth(std::string_view text) {
  // The parser takes a NUL byte for the end of the text and would accept
  // the part before it; JSON never holds a raw NUL, so the text is broken.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  try {
    Json value = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return std::nullopt;
    return value;
  } catch (...) {
    return std::nullopt;
  }
}

std::string JsonText(const Json& value) {
  switch (value.type()) {
    case Json::value_t::string: return value.get_ref<const std::string&>();
    case Json::value_t::boolean: return value.get<bool>() ? "true" : "false";
    case Json::value_t::null:
    case Json::value_t::discarded: return "";
    default:
      // Strings built in the host may hold bytes that are not UTF-8; they
      // must not make the rendering throw.
      return value.dump(-1, ' ', false, Json::error_handler_t::replace);
  }
}

std::string MemberText(const Json& obj, const char* name) {
  if (!obj.is_object()) return "";
  const auto it = obj.find(name);
  return it == obj.end() ? "" : JsonText(*it);
}

const std::string* StringMember(const Json& obj, const char* name) {
  if (!obj.is_object()) return nullptr;
  const auto it = obj.find(name);
  return it != obj.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

int JsonInt(const Json& value, int def) { return StrToIntDef(JsonText(value), def); }

