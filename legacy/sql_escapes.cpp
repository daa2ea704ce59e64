/*
 * Decodes backslash pairs in a single left-to-right pass, copying other text byte for byte.
 */
#include "legacy/sql_escapes.h"

std::string ReadBackslashEscapes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    // Advancing i uses up the pair, so two backslashes and an n give one backslash and n, not a
    // line break.
    const char c = text[++i];
    switch (c) {
      case '0': out += '\0'; break;
      case 'b': out += '\b'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'Z': out += '\x1A'; break;
      case '%':
      case '_': out += '\\'; out += c; break;
      default: out += c; break;  // \\ \' \" and every other character
    }
  }
  return out;
}
