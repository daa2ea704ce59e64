// The command endpoint's parameters: escapes decode to exactly the text
// they encode, and a -cmd value that is let through names a place inside
// the home folder however it is spelt.
#include <cstdio>
#include <filesystem>
#include <string>

#include "base/utf_text.h"
#include "fuzz/fuzz_check.h"
#include "http/command_endpoint.h"

namespace {

std::string PercentEncoded(std::string_view text) {
  std::string out;
  // Room for the percent sign, two hex digits and the closing NUL.
  char buf[4];
  for (const char c : text) {
    // Where char is signed, an uncast byte 0xE9 would print as %FFFFFFE9, which the buffer cuts to
    // %FF.
    std::snprintf(buf, sizeof buf, "%%%02X", static_cast<unsigned char>(c));
    out += buf;
  }
  return out;
}

std::string UnitEncoded(std::string_view utf8) {
  const std::string units = Utf8ToUtf16(utf8, true);
  std::string out;
  char buf[8];
  for (size_t i = 0; i + 1 < units.size(); i += 2) {
    // Bytes go out in pairs as they stand, so the conversion has to put the high byte of each unit
    // first; a character above U+FFFF becomes two escapes.
    std::snprintf(buf, sizeof buf, "%%u%02X%02X", static_cast<unsigned char>(units[i]),
                  static_cast<unsigned char>(units[i + 1]));
    out += buf;
  }
  return out;
}

// A refused value passes at once. An accepted one is resolved by text alone, without touching the
// disk; an absolute value replaces the home path in the join and so fails the check.
void CheckContained(std::string_view value) {
  if (!CmdValueStaysInHome(value)) return;
  const std::filesystem::path home = "/srv/home";
  const std::string resolved = (home / std::string(value)).lexically_normal().string();
  // The slash in the prefix keeps a sibling such as /srv/homework from counting as inside.
  FUZZ_CHECK(resolved == "/srv/home" || resolved.starts_with("/srv/home/"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in = fuzz::Bytes(data, size);

  const std::string decoded = DecodeParamText(in);
  if (in.find('%') == std::string_view::npos) FUZZ_CHECK(decoded == in);
  CheckContained(in);
  CheckContained(decoded);
  CheckContained(ParamValue(decoded, "-cmd"));

  const std::string valid = ValidUtf8(in);
  FUZZ_CHECK(DecodeParamText(PercentEncoded(valid)) == valid);
  FUZZ_CHECK(DecodeParamText(UnitEncoded(valid)) == valid);
  // The text is decoded before it is split, so an encoded & would end the value early. The first
  // match wins, whatever its case: -CMD is found and the later x ignored.
  if (valid.find_first_of("&\r\n") == std::string::npos)
    FUZZ_CHECK(ParamValue(DecodeParamText("a=1&-CMD=" + PercentEncoded(valid) + "&-cmd=x"), "-cmd") == valid);
  return 0;
}
