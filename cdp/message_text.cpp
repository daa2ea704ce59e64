/*
 * Plain substring searches over raw message text, with no JSON parsing.
 */
#include "cdp/message_text.h"

bool Contains(std::string_view text, std::string_view literal) {
  return text.find(literal) != std::string_view::npos;
}

std::optional<std::string> ExtractAfter(std::string_view text, std::string_view key) {
  const auto at = text.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  const auto start = at + key.size();
  // The search begins at the value, so an empty value gives an empty string.
  const auto end = text.find('"', start);
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(text.substr(start, end - start));
}
