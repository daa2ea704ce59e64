#pragma once
// Text of CDP messages: the request-id families, and received text read as
// text (a substring, a field). Every CDP message is JSON too, so the JSON
// quoting and reading (base/json_text.h) come with this header.
#include <optional>
#include <string>
#include <string_view>

#include "base/json_text.h"
#include "base/utf_text.h"
#include "cdp/request_ids.h"

// --- reading received text ---
// Case-sensitive substring test on the raw text.
bool Contains(std::string_view text, std::string_view literal);
// Characters after the first `key` up to the next double quote; nothing is
// unescaped. nullopt when the key or the closing quote is missing.
std::optional<std::string> ExtractAfter(std::string_view text, std::string_view key);
