// ExecuteNative requests from page script: a field split puts the fields
// back together exactly; a request either runs or fails with a bounded
// LegacyCommandError, never anything else; only "tok_" names become tokens.
// Commands that type, click, touch the clipboard, run script or SQL, load
// files or close the browser are left out: they act on the desktop.
#include <memory>
#include <string>

#include "base/log.h"
#include "base/utf_text.h"
#include "base/run_outcome.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_host.h"
#include "legacy/execute_native.h"

namespace {

bool ActsOnDesktop(const std::string& request) {
  const std::string lower = AsciiLower(request);
  for (const char* name : {"cdp_", "execscript009", "execscript011", "execscript012", "clipboard1settext",
                           "execscript=", "execsqlfile", "browser2close", "loadfromfile1"})
    if (lower.find(name) != std::string::npos) return true;
  return false;
}

void CheckFields(const std::string& text, const std::string& separator) {
  // A lone CR ends a field by design; the markers stand in for line breaks.
  for (size_t i = 0; i < text.size(); ++i)
    if (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')) return;
  if (text.find("<br_") != std::string::npos) return;
  size_t count = 1;
  for (size_t p = text.find(separator); p != std::string::npos; p = text.find(separator, p + separator.size()))
    ++count;
  std::string joined;
  for (size_t i = 0; i < count; ++i) joined += (i ? separator : "") + FieldAt(text, separator, static_cast<int>(i));
  FUZZ_CHECK(joined == text);
  FUZZ_CHECK(FieldAt(text, separator, static_cast<int>(count)).empty());
  FUZZ_CHECK(FieldAt(text, separator, -1).empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Host& host = fuzz::TheHost();
  const std::string request(fuzz::Bytes(data, size));
  for (const char* separator : {"|", "||", ","}) CheckFields(request, separator);

  if (ActsOnDesktop(request)) return 0;
  try {
    ExecuteNative(host.legacy, request);
  } catch (const LegacyCommandError& e) {
    const std::string what = e.what();
    FUZZ_CHECK(!what.empty() && what.size() <= kLogExcerptBytes + 64);
  }
  for (const std::string& line : host.tokens->lines())
    FUZZ_CHECK(TokenStore::name_of(line).find("tok_") != std::string::npos);
  host.tokens->lines().clear();
  lw::ResetRunOutcome();
  return 0;
}
