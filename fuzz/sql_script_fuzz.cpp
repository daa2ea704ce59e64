// SQL scripts: splitting loses no text and leaves no separator inside a
// statement, statement lines only move forward; the template step keeps
// every "%" and turns a full-width percent sign into one.
#include <algorithm>
#include <string>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_host.h"
#include "legacy/legacy_text.h"
#include "legacy/sql_script.h"

namespace {

constexpr std::string_view kSeparator = "/*------------------------------*/";
constexpr std::string_view kHashSeparator = "##############################";
constexpr std::string_view kFullWidthPercent = "\xEF\xBC\x85";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Tokens without a database: values go in as they are.
  Host& host = fuzz::TheHost();
  const auto f = fuzz::Fields(fuzz::Bytes(data, size), 4);
  const std::string& script = f[0];

  const std::vector<SqlStatementText> pieces = SplitSqlScript(script);
  std::string joined;
  int lastLine = 1;
  const int lines = 1 + static_cast<int>(std::count(script.begin(), script.end(), '\n'));
  for (const SqlStatementText& piece : pieces) {
    FUZZ_CHECK(piece.text.find(kSeparator) == std::string::npos);
    FUZZ_CHECK(piece.text.find(kHashSeparator) == std::string::npos);
    FUZZ_CHECK(piece.line >= lastLine && piece.line <= lines);
    lastLine = piece.line;
    if (&piece != &pieces.front()) joined += kSeparator;
    joined += piece.text;
  }
  FUZZ_CHECK(joined == ReplaceAll(script, kHashSeparator, kSeparator));

  const std::string& before = f[1];
  const std::string& value = f[2];
  const std::string& after = f[3];
  if (before.find('<') != std::string::npos || after.find('<') != std::string::npos) return 0;
  host.tokens->lines() = {"tok_a=" + value};
  FUZZ_CHECK(ExpandSqlTemplate(host.legacy, before + after) == ReplaceAll(before + after, kFullWidthPercent, "%") + "\r\n");
  FUZZ_CHECK(ExpandSqlTemplate(host.legacy, before + "<#tok_a>" + after) ==
             ReplaceAll(before + value + after, kFullWidthPercent, "%") + "\r\n");
  return 0;
}
