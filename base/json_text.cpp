#include "base/json_text.h"

#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdio>

#include "base/utf_text.h"

namespace {

void AppendJsonEscaped(std::string& out, std::string_view text) {
  // Bytes that pass unchanged go in runs: most text has nothing to escape.
  size_t run = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Bytes of non-ASCII characters are >= 0x80 and pass unchanged.
    if (static_cast<unsigned char>(c) >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default: {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\u%04X", static_cast<unsigned>(static_cast<unsigned char>(c)));
        out += hex;
      }
    }
  }
  out.append(text.data() + run, text.size() - run);
}

}  // namespace

std::string JsonQuote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  AppendJsonQuoted(out, text);
  return out;
}

void AppendJsonQuoted(std::string& out, std::string_view text) {
  out += '"';
  AppendJsonEscaped(out, text);
  out += '"';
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
    // Even without exceptions for bad syntax the parser may throw (out of
    // memory, a number it cannot hold): to the caller that is no JSON too.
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

int JsonInt(const Json& value, int def) {
  // A number is read as the same digits would be, without writing them out.
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    return n <= static_cast<std::uint64_t>(INT_MAX) ? static_cast<int>(n) : def;
  }
  if (value.is_number_integer()) {
    const auto n = value.get<std::int64_t>();
    return n >= INT_MIN && n <= INT_MAX ? static_cast<int>(n) : def;
  }
  return StrToIntDef(JsonText(value), def);
}

