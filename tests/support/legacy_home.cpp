/*
 * Gives a test a temporary home, an empty token store, an open daily log and a cleared-out set of
 * queries on them. Log queries read the files back from disk; log_messages() cuts that text into
 * entries by the shape of the time stamp, and logged() compares against those entries.
 */
#include "support/legacy_home.h"

#include "base/log.h"
#include "platform/console.h"

namespace lwtest {
namespace {

// "yyyy/mm/dd hh:nn:ss:zzz " before each message.
constexpr size_t kStampLength = 24;

bool StartsEntry(const std::string& text, size_t pos) {
  // A tail shorter than a stamp cannot start an entry; this also keeps the loop below inside the
  // text.
  if (pos + kStampLength > text.size()) return false;
  static const char shape[] = "dddd/dd/dd dd:dd:dd:ddd ";
  for (size_t i = 0; i < kStampLength; ++i) {
    char c = text[pos + i];
    if (shape[i] == 'd' ? (c < '0' || c > '9') : c != shape[i]) return false;
  }
  return true;
}

}  // namespace

LegacyHome::LegacyHome() {
  app_.home = HomePaths::at(home_.path());
  // write() creates missing parents, so an empty .keep makes each folder. The one in log/ adds
  // nothing to log_text().
  for (const char* dir : {"log/.keep", "log_chatgpt/.keep", "include/.keep", "format/.keep"}) home_.write(dir, "");
  app_.tokens = std::make_unique<TokenStore>();
  SetSaveLog(1);
  OpenDailyLogFile(app_.home.log);
  lw::Console::instance().memo_set_text("Memo1");
}

LegacyHome::~LegacyHome() {
  SetSaveLog(0);
}

std::vector<std::string> LegacyHome::log_messages() const {
  std::string text = home_.log_text();
  std::vector<std::string> out;
  size_t pos = 0;
  while (StartsEntry(text, pos)) {
    size_t next = pos + kStampLength;
    size_t end = std::string::npos;
    for (size_t crlf = text.find("\r\n", next); crlf != std::string::npos; crlf = text.find("\r\n", crlf + 2)) {
      // A CR LF ends the entry only at the end of the text or before another stamp, so a stamp
      // followed by "a\r\nb\r\n" gives the single message "a\r\nb".
      if (crlf + 2 == text.size() || StartsEntry(text, crlf + 2)) {
        end = crlf;
        break;
      }
    }
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(next, end - next));
    // Without a closing CR LF, end is text.size() and pos lands past the text, where StartsEntry()
    // returns false and the loop stops.
    pos = end + 2;
  }
  return out;
}

bool LegacyHome::logged(const std::string& message) const {
  for (const auto& m : log_messages())
    if (m == message) return true;
  return false;
}

bool LegacyHome::log_contains(const std::string& text) const {
  return home_.log_text().find(text) != std::string::npos;
}

std::string LegacyHome::memo_text() const { return lw::Console::instance().memo_text(); }
std::vector<std::string> LegacyHome::memo_lines() const { return lw::Console::instance().memo_lines(); }
std::string LegacyHome::token(const std::string& name) const { return app_.tokens->get(name); }
bool LegacyHome::has_token(const std::string& name) const { return app_.tokens->has(name); }

}  // namespace lwtest
