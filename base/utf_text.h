#pragma once
// UTF-8 housekeeping for text read from files the user edits: the host keeps
// all text as UTF-8, so bytes that are not UTF-8 are replaced on the way in
// (a stray Latin-1 byte must not reach the browser, which drops a WebSocket
// whose text frames are not UTF-8).
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

inline constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// `bytes` with every invalid UTF-8 sequence replaced by U+FFFD.
std::string ValidUtf8(std::string_view bytes);

// `bytes` with every byte that is not part of a valid UTF-8 sequence
// written as the four characters "\xhh" (two lower-case hex digits), as
// Python's "backslashreplace" writes it: a path of any bytes becomes text
// every JSON reader takes, and the odd byte still shows which it was.
std::string Utf8WithEscapedBytes(std::string_view bytes);

// UTF-16 bytes (no BOM) as UTF-8; unpaired surrogates and an odd last byte
// become U+FFFD.
std::string Utf16ToUtf8(std::string_view bytes, bool bigEndian);

// UTF-8 as UTF-16 bytes (no BOM); invalid bytes become U+FFFD.
std::string Utf8ToUtf16(std::string_view utf8, bool bigEndian);

// How a text file was stored, told by its byte-order mark.
enum class TextEncoding { Utf8, Utf8Bom, Utf16LE, Utf16BE };
struct DecodedText {
  std::string text;  // UTF-8, without the byte-order mark
  TextEncoding encoding = TextEncoding::Utf8;
};
// A BOM selects UTF-8, UTF-16 LE or UTF-16 BE; without one the bytes are
// UTF-8 (the host's 8-bit code page). UTF-8 bytes are passed on as they are,
// so a rewrite keeps them; callers that need valid text apply ValidUtf8.
DecodedText DecodeText(std::string_view bytes);
// `utf8` in `encoding`, preceded by its BOM when the encoding has one.
std::string EncodeText(std::string_view utf8, TextEncoding encoding);

// Lines ending at CR LF, a lone CR or a lone LF, breaks dropped; empty lines
// are kept, a final line break adds no empty line.
std::vector<std::string> SplitLines(std::string_view text);

// Length of the UTF-8 sequence starting at `text[pos]` (1 for a byte that
// does not start a valid sequence). `pos` must be inside `text`.
std::size_t Utf8SequenceLength(std::string_view text, std::size_t pos);

// How many UTF-16 code units `utf8` takes (invalid bytes count one each).
std::size_t Utf16Length(std::string_view utf8);

// The longest prefix of `utf8` that fits in `units` UTF-16 code units,
// never cutting a character in two.
std::string_view Utf16Prefix(std::string_view utf8, std::size_t units);

// Letters A-Z lower-cased; every other byte unchanged.
std::string AsciiLower(std::string_view text);
bool AsciiEqualNoCase(std::string_view a, std::string_view b);

// Drops leading and trailing characters whose code is 32 or less.
std::string_view TrimControl(std::string_view text);

// Integer from text: decimal with optional sign; `def` otherwise.
int StrToIntDef(std::string_view text, int def);
