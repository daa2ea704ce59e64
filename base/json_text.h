#pragma once
// JSON as text: the quoting routines the host's texts are built with, and
// reading received JSON without throwing. The CDP messages use them, and so
// does everything else that reads or writes JSON (the bridge's payloads, the
// endpoint's answers, run records, the chat call).
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

using Json = nlohmann::ordered_json;

// --- quoting (UTF-8 in, bytes >= 0x20 pass unchanged) ---
std::string JsonQuote(std::string_view text);   // with the surrounding quotes
void AppendJsonQuoted(std::string& out, std::string_view text);  // JsonQuote(text), appended to `out`
std::string JsonEscape(std::string_view text);  // same escaping, no quotes
std::string JsLiteral(std::string_view text);   // JS "..." escaping only \ " CR LF

// --- reading JSON ---
// Deepest nesting any JSON text may have. Rendering a parsed value recurses
// once per level, so a deeper text (a page can send one) would exhaust the
// stack; nothing legitimate comes close.
constexpr int kMaxJsonDepth = 512;
// True when arrays/objects in `text` nest deeper than `limit`. Counts without
// recursion and without parsing; brackets inside strings do not count.
bool NestedDeeperThan(std::string_view text, int limit);
// Parses without throwing; nullopt when the text is not JSON (a raw NUL byte
// anywhere included) or nests deeper than kMaxJsonDepth.
std::optional<Json> ParseJson(std::string_view text);
// The same for text already found to nest no deeper than kMaxJsonDepth.
std::optional<Json> ParseJsonWithinDepth(std::string_view text);
// Text form of a value: a string's characters, a number's JSON text,
// "true"/"false", compact JSON for objects/arrays, "" for null.
std::string JsonText(const Json& value);
// Member text, "" when `obj` is not an object or has no such member.
std::string MemberText(const Json& obj, const char* name);
// The member when it is a string, else null.
const std::string* StringMember(const Json& obj, const char* name);
// Integer from a value's text form; `def` when that text is not an integer.
int JsonInt(const Json& value, int def);
