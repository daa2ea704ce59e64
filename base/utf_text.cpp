/*
 * Checks, repairs and converts UTF-8 and UTF-16 text, and offers small line, case, trim and number
 * helpers. ValidSequenceLength is the single judge of what counts as valid UTF-8: the repair
 * functions, the UTF-16 encoder and the length functions step through text by its answer, so they
 * agree on where characters begin. An invalid byte is consumed alone, which keeps those loops
 * moving. DecodeText and EncodeText pick the conversion by byte-order mark and encoding. No state
 * is kept between calls.
 */
#include "base/utf_text.h"

#include <charconv>

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Expects a code point up to U+10FFFF that is no surrogate; it checks neither, and Utf16ToUtf8
// sorts surrogates out beforehand. The lead byte carries the top bits and each later byte six
// more: U+20AC becomes E2 82 AC.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

namespace {

// 0 when no valid sequence starts at `pos`.
std::size_t ValidSequenceLength(std::string_view text, std::size_t pos) {
  // Plain char may be signed, and then bytes from 0x80 up would compare as negative numbers.
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = at(pos);
  if (lead < 0x80) return 1;
  std::size_t len;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  // Leads C0 and C1 are left out because they could only spell ASCII characters in two bytes. They
  // end in the final branch, together with stray continuation bytes and F5 to FF.
  if (lead >= 0xC2 && lead <= 0xDF) {
    len = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    len = 3;
    if (lead == 0xE0) lo = 0xA0;  // overlong
    if (lead == 0xED) hi = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    len = 4;
    if (lead == 0xF0) lo = 0x90;  // overlong
    if (lead == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    return 0;
  }
  // Must come before the later bytes are read: a sequence cut off by the end of the text is
  // invalid, not read past the end.
  if (pos + len > text.size()) return 0;
  // The narrowed range does the work here: E0 80 80 fails because 80 is below A0, and ED A0 80,
  // which would be U+D800, fails because A0 is above 9F.
  if (at(pos + 1) < lo || at(pos + 1) > hi) return 0;
  for (std::size_t i = 2; i < len; ++i)
    if (!IsContinuation(at(pos + i))) return 0;
  return len;
}

}  // namespace

std::size_t Utf8SequenceLength(std::string_view text, std::size_t pos) {
  const std::size_t len = ValidSequenceLength(text, pos);
  // Never returns 0, so a caller that advances by the result cannot loop forever.
  return len == 0 ? 1 : len;
}

namespace {

// `bytes` with each byte that starts no valid sequence replaced by what
// `replace` appends for it.
template <typename Replace>
std::string WithInvalidBytesReplaced(std::string_view bytes, Replace replace) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t len = ValidSequenceLength(bytes, i);
    if (len == 0) {
      replace(out, static_cast<unsigned char>(bytes[i]));
      // Only one byte is skipped, and the next is judged afresh. E2 82 followed by "A" therefore
      // gives two replacements and then the "A".
      ++i;
    } else {
      out.append(bytes.substr(i, len));
      i += len;
    }
  }
  return out;
}

}  // namespace

std::string ValidUtf8(std::string_view bytes) {
  return WithInvalidBytesReplaced(bytes, [](std::string& out, unsigned char) { out.append(kReplacement); });
}

std::string Utf8WithEscapedBytes(std::string_view bytes) {
  // Byte E9 becomes \xe9. Backslashes already in the input are not escaped, so the result cannot
  // always be turned back into the original bytes.
  return WithInvalidBytesReplaced(bytes, [](std::string& out, unsigned char byte) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += "\\x";
    out += kHex[byte >> 4];
    out += kHex[byte & 0xF];
  });
}

std::string Utf16ToUtf8(std::string_view bytes, bool bigEndian) {
  std::string out;
  out.reserve(bytes.size());
  const std::size_t units = bytes.size() / 2;
  const auto unit = [&](std::size_t i) -> char16_t {
    const auto b0 = static_cast<unsigned char>(bytes[2 * i]);
    const auto b1 = static_cast<unsigned char>(bytes[2 * i + 1]);
    return static_cast<char16_t>(bigEndian ? (b0 << 8 | b1) : (b1 << 8 | b0));
  };
  for (std::size_t i = 0; i < units; ++i) {
    const char16_t u = unit(i);
    // The test on i + 1 keeps a high surrogate in the last unit from reading beyond the text; it
    // falls through and is replaced.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
      const char16_t low = unit(i + 1);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // Each half carries ten bits. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
        AppendUtf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    // Only this unit is replaced; a unit after an unpaired high surrogate is read again as a
    // character of its own.
    if (u >= 0xD800 && u <= 0xDFFF)
      out.append(kReplacement);
    else
      AppendUtf8(out, u);
  }
  if (bytes.size() % 2 != 0) out.append(kReplacement);
  return out;
}

std::string Utf8ToUtf16(std::string_view utf8, bool bigEndian) {
  std::string out;
  out.reserve(utf8.size() * 2);
  const auto put = [&](char16_t u) {
    const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
    out += bigEndian ? hi : lo;
    out += bigEndian ? lo : hi;
  };
  for (std::size_t i = 0; i < utf8.size();) {
    const std::size_t len = ValidSequenceLength(utf8, i);
    if (len == 0) {
      put(0xFFFD);
      ++i;
      continue;
    }
    const auto b = [&](std::size_t k) { return char32_t(static_cast<unsigned char>(utf8[i + k])); };
    char32_t cp;
    switch (len) {
      case 1: cp = b(0); break;
      case 2: cp = (b(0) & 0x1F) << 6 | (b(1) & 0x3F); break;
      // The masks strip the marker bits: E2 82 AC yields 2 << 12 | 2 << 6 | 0x2C = U+20AC.
      case 3: cp = (b(0) & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F); break;
      default: cp = (b(0) & 0x07) << 18 | (b(1) & 0x3F) << 12 | (b(2) & 0x3F) << 6 | (b(3) & 0x3F);
    }
    if (cp >= 0x10000) {
      // The reverse of the pairing in Utf16ToUtf8: U+1F600 less 0x10000 is 0xF600, whose upper ten
      // bits give D83D and lower ten DE00.
      put(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      put(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      put(static_cast<char16_t>(cp));
    }
    i += len;
  }
  return out;
}

DecodedText DecodeText(std::string_view bytes) {
  if (bytes.starts_with(kUtf8Bom))
    return {std::string(bytes.substr(kUtf8Bom.size())), TextEncoding::Utf8Bom};
  if (bytes.starts_with("\xFF\xFE"))
    return {Utf16ToUtf8(bytes.substr(2), false), TextEncoding::Utf16LE};
  if (bytes.starts_with("\xFE\xFF"))
    return {Utf16ToUtf8(bytes.substr(2), true), TextEncoding::Utf16BE};
  // UTF-8 input is not checked in either UTF-8 case, whereas text converted from UTF-16 is always
  // valid.
  return {std::string(bytes), TextEncoding::Utf8};
}

std::string EncodeText(std::string_view utf8, TextEncoding encoding) {
  switch (encoding) {
    case TextEncoding::Utf8: return std::string(utf8);
    case TextEncoding::Utf8Bom: return std::string(kUtf8Bom) + std::string(utf8);
    case TextEncoding::Utf16LE: return "\xFF\xFE" + Utf8ToUtf16(utf8, false);
    case TextEncoding::Utf16BE: return "\xFE\xFF" + Utf8ToUtf16(utf8, true);
  }
  return std::string(utf8);
}

std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' && text[i] != '\n') continue;
    lines.emplace_back(text.substr(start, i - start));
    // Takes CR LF as one break. "a\r\n\nb\r" gives "a", "" and "b".
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < text.size()) lines.emplace_back(text.substr(start));
  return lines;
}

std::size_t Utf16Length(std::string_view utf8) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < utf8.size();) {
    const std::size_t len = Utf8SequenceLength(utf8, i);
    // Only four-byte sequences lie above U+FFFF and need a surrogate pair. An invalid byte counts
    // one, matching the single U+FFFD that Utf8ToUtf16 writes for it.
    units += len == 4 ? 2 : 1;
    i += len;
  }
  return units;
}

std::string_view Utf16Prefix(std::string_view utf8, std::size_t units) {
  std::size_t used = 0;
  std::size_t i = 0;
  while (i < utf8.size()) {
    const std::size_t len = Utf8SequenceLength(utf8, i);
    const std::size_t need = len == 4 ? 2 : 1;
    // Stops before a character that would only half fit: "a" followed by U+1F600 with 2 units
    // returns just "a". The result is a view into the caller's text.
    if (used + need > units) break;
    used += need;
    i += len;
  }
  return utf8.substr(0, i);
}

std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool AsciiEqualNoCase(std::string_view a, std::string_view b) {
  // Also what keeps b[i] within bounds in the loop.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string_view TrimControl(std::string_view text) {
  std::size_t b = 0, e = text.size();
  while (b < e && static_cast<unsigned char>(text[b]) <= 32) ++b;
  while (e > b && static_cast<unsigned char>(text[e - 1]) <= 32) --e;
  return text.substr(b, e - b);
}

int StrToIntDef(std::string_view text, int def) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    // from_chars accepts a minus but no plus, so the plus is removed by hand; without this test
    // "+-5" would be read as -5.
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) return def;
  }
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text has to be used up, so "12px" gives `def`, as do empty text, a lone "+" and a
  // number too large for int.
  if (ec != std::errc() || end != text.data() + text.size()) return def;
  return value;
}
