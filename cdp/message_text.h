#pragma once
// Text of CDP messages: the quoting routines, the request-id families, and
// the three ways received text is read (substring, field by text, JSON).
#include <atomic>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

using Json = nlohmann::ordered_json;

// --- quoting (UTF-8 in, bytes >= 0x20 pass unchanged) ---
std::string JsonQuote(std::string_view text);   // with the surrounding quotes
std::string JsonEscape(std::string_view text);  // same escaping, no quotes
std::string JsLiteral(std::string_view text);   // JS "..." escaping only \ " CR LF

// --- request ids: each family is incremented before use ---
extern std::atomic<int> g_RequestId;  // 100 -> first 101; any thread
extern int g_CommandId;               // 1000; window thread only
extern int g_CloseId;                 // 2000; window thread only
extern int g_DirectId;                // 3000; window thread only
int NextRequestId();
int NextCommandId();
int NextCloseId();
int NextDirectId();
constexpr int kBrowserGetVersionId = 1;
constexpr int kAddBindingId = 202;
constexpr int kBrowserCloseId = 999001;

// --- reading received text ---
// Case-sensitive substring test on the raw text.
bool Contains(std::string_view text, std::string_view literal);
// Characters after the first `key` up to the next double quote; nothing is
// unescaped. nullopt when the key or the closing quote is missing.
std::optional<std::string> ExtractAfter(std::string_view text, std::string_view key);
// Parses without throwing; nullopt when the text is not JSON.
std::optional<Json> ParseJson(std::string_view text);
// Text form of a value: a string's characters, a number's JSON text,
// "true"/"false", compact JSON for objects/arrays, "" for null.
std::string JsonText(const Json& value);
// Member text, "" when `obj` is not an object or has no such member.
std::string MemberText(const Json& obj, const char* name);
// Integer from a value's text form; `def` when that text is not an integer.
int JsonInt(const Json& value, int def);
// Integer from text: decimal with optional sign; `def` otherwise.
int StrToIntDef(std::string_view text, int def);
