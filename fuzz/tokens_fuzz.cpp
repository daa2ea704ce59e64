// token.txt and "<#name>" tags: any file loads; a saved list loads back
// entry for entry, line breaks in values included; a tag is replaced by its
// value, which is never scanned again.
#include <string>
#include <vector>

#include "base/text_file.h"
#include "base/tokens.h"
#include "base/utf_text.h"
#include "fuzz/fuzz_check.h"

namespace {

bool StartsWithBreakPicture(std::string_view line) {
  return line.starts_with("\xE2\x86\xB5") || line.starts_with("\xE2\x90\x8A") || line.starts_with("\xE2\x90\x8D");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // a token file as found on disk; then entries to save (one per field);
  // then text around a tag.
  const auto f = fuzz::Fields(fuzz::Bytes(data, size), 8);
  const std::string path = fuzz::ScratchDir() + "token.txt";

  WriteFileAtomically(path, f[0]);
  TokenStore found;
  found.load_from_file(path);
  for (const std::string& line : found.lines()) FUZZ_CHECK(fuzz::IsStrictUtf8(line));

  // Entries whose text a reader cannot tell from a continuation (a later
  // entry that itself starts with a line-break picture) are not written
  // by the host; everything else must survive.
  TokenStore saved;
  for (size_t i = 1; i <= 4; ++i) {
    const std::string entry = ValidUtf8(f[i]);
    if (i > 1 && StartsWithBreakPicture(entry)) continue;
    saved.lines().push_back(entry);
  }
  saved.save_to_file(path);
  TokenStore loaded;
  loaded.load_from_file(path);
  FUZZ_CHECK(loaded.lines() == saved.lines());

  // Text with no '<' around one tag naming an entry of the list.
  const std::string name = "tok_a";
  const std::string value = f[5];
  TokenStore tokens;
  tokens.set(name, value);
  const std::string before = f[6], after = f[7];
  if (before.find('<') != std::string::npos || after.find('<') != std::string::npos) return 0;
  FUZZ_CHECK(ExpandTemplateWith(&tokens, before + after) == before + after + "\r\n");
  const std::string expected = before + value + after + "\r\n";
  FUZZ_CHECK(ExpandTemplateWith(&tokens, before + "<#" + name + ">" + after) == expected);
  FUZZ_CHECK(ExpandTemplateWith(&tokens, before + "< # TOK_A x='>'>" + after) == expected);
  FUZZ_CHECK(ExpandTemplateWith(nullptr, before + "<#" + name + ">") == before + "\r\n");
  // Expanding arbitrary text never fails.
  (void)ExpandTemplateWith(&tokens, f[0]);
  return 0;
}
