// config.ini as a person may have left it: reading any file never fails and
// never yields an over-long value; a write reads back as written and leaves
// every other key's value as it was.
#include <string>

#include "base/ini_file.h"
#include "base/text_file.h"
#include "fuzz/fuzz_check.h"

namespace {

bool HasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// Names a writer can put into a file so that they read back as themselves.
bool WritableSection(std::string_view s) { return !HasLineBreak(s) && TrimControl(s) == s; }
bool WritableKey(std::string_view k) {
  return !k.empty() && !HasLineBreak(k) && TrimControl(k) == k && k.find('=') == std::string_view::npos &&
         k.front() != ';' && k.front() != '[';
}

// What ReadString gives for a value written as `v`.
std::string AsRead(std::string_view v) {
  v = TrimControl(v);
  if (v.size() > 1 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    v = v.substr(1, v.size() - 2);
  return std::string(Utf16Prefix(v, IniFile::kMaxValueLength));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // file bytes, then section, key and value to write, then another
  // section and key whose value must survive the write.
  const auto f = fuzz::Fields(fuzz::Bytes(data, size), 6);
  const std::string& file = f[5];
  const std::string path = fuzz::ScratchDir() + "config.ini";
  WriteFileAtomically(path, file);

  IniFile before(path);
  const std::string other = before.ReadString(f[3], f[4], "<none>");
  FUZZ_CHECK(other == "<none>" || Utf16Length(other) <= IniFile::kMaxValueLength);
  (void)before.ReadInteger(f[0], f[1], 7);

  const std::string& section = f[0];
  const std::string& key = f[1];
  const std::string& value = f[2];
  // The host's text is UTF-8; a UTF-16 file could not hold other bytes.
  // Each name on its own: a sequence split across two of them is whole only
  // when they are joined, and the file never joins them.
  for (const std::string* text : {&section, &key, &value})
    if (!fuzz::IsStrictUtf8(*text)) return 0;
  if (!WritableSection(section) || !WritableKey(key) || HasLineBreak(value)) return 0;
  before.WriteString(section, key, value);

  const IniFile after(path);
  FUZZ_CHECK(after.ReadString(section, key, "<none>") == AsRead(value));
  FUZZ_CHECK(before.ReadString(section, key, "<none>") == AsRead(value));
  const bool same = AsciiEqualNoCase(f[3], section) && AsciiEqualNoCase(f[4], key);
  if (!same) FUZZ_CHECK(after.ReadString(f[3], f[4], "<none>") == other);
  return 0;
}
