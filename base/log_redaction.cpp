#include "base/log_redaction.h"

#include <atomic>
#include <mutex>
#include <set>

namespace lw {
namespace {

constexpr std::string_view kTypedTextCommand = "cdp_inserttext";

// Longest first, so a value that contains another is hidden whole.
struct LongerFirst {
  bool operator()(const std::string& a, const std::string& b) const {
    return a.size() != b.size() ? a.size() > b.size() : a < b;
  }
};

// Process-wide on purpose, not owned by the host: every sink (the log, the
// status line, standard error) passes its text through here from any
// thread, also before the host is made and after it is gone, and a value
// once hidden must stay hidden for the rest of the process.
struct Hiding {
  std::atomic<bool> typed_text_shown{false};
  // Read on every log line; the flag spares the lock while nothing is hidden.
  std::atomic<bool> any_hidden{false};
  std::mutex lock;
  std::set<std::string, LongerFirst> values;  // guarded by lock
};

Hiding& TheHiding() {
  static Hiding hiding;
  return hiding;
}

std::size_t CharacterCount(std::string_view text) {
  std::size_t n = 0;
  for (const char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

std::string LengthNote(std::string_view value) { return "<" + std::to_string(CharacterCount(value)) + " chars>"; }

// A value runs to the end of its request pair ("&" or a line break ends
// it, as for the request's reader), or to the closing quote when the request
// is quoted inside JSON or script (a backslash escapes).
std::size_t ValueEnd(std::string_view text, std::size_t start) {
  for (std::size_t i = start; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\') {
      ++i;
      continue;
    }
    if (c == '"' || c == '\'' || c == '`' || c == '&' || c == '\r' || c == '\n') return i;
  }
  return text.size();
}

bool IsNameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// "<N chars>", as written by a caller that hid a value itself.
bool IsLengthNote(std::string_view value) {
  constexpr std::string_view kTail = " chars>";
  if (value.size() < 2 + kTail.size() || value.front() != '<' || !value.ends_with(kTail)) return false;
  const std::string_view digits = value.substr(1, value.size() - 1 - kTail.size());
  return digits.find_first_not_of("0123456789") == std::string_view::npos;
}

bool HidesValueOf(std::string_view name) {
  if (IsSecretName(name)) return true;
  return !TheHiding().typed_text_shown && name.size() == kTypedTextCommand.size() &&
         StartsWithNoCase(name, kTypedTextCommand);
}

// Every "name=value" pair whose value must not show, wherever it is quoted:
// a request, a bridge payload, a script line.
std::string WithPairValuesHidden(std::string_view text) {
  std::string out;
  std::size_t from = 0;
  for (std::size_t eq = text.find('='); eq != std::string_view::npos; eq = text.find('=', eq + 1)) {
    std::size_t nameStart = eq;
    while (nameStart > from && IsNameChar(text[nameStart - 1])) --nameStart;
    if (!HidesValueOf(text.substr(nameStart, eq - nameStart))) continue;
    const std::size_t end = ValueEnd(text, eq + 1);
    if (IsLengthNote(text.substr(eq + 1, end - eq - 1))) continue;
    out.append(text.substr(from, eq + 1 - from));
    if (end > eq + 1) out += LengthNote(text.substr(eq + 1, end - eq - 1));  // nothing typed: nothing to hide
    from = end;
    if (end == text.size()) break;
    eq = end;
  }
  out.append(text.substr(from));
  return out;
}

std::string WithValuesHidden(std::string text) {
  Hiding& hiding = TheHiding();
  std::lock_guard<std::mutex> g(hiding.lock);
  for (const std::string& value : hiding.values) {
    const std::string note = LengthNote(value);
    for (std::size_t at = text.find(value); at != std::string::npos; at = text.find(value, at + note.size()))
      text.replace(at, value.size(), note);
  }
  return text;
}

}  // namespace

void ShowTypedText(bool on) { TheHiding().typed_text_shown = on; }

void HideValue(std::string_view value) {
  if (value.empty()) return;
  Hiding& hiding = TheHiding();
  std::lock_guard<std::mutex> g(hiding.lock);
  hiding.values.emplace(value);
  hiding.any_hidden = true;
}

void ForgetHiddenValues() {
  Hiding& hiding = TheHiding();
  std::lock_guard<std::mutex> g(hiding.lock);
  hiding.values.clear();
  hiding.any_hidden = false;
}

std::string TypedTextForLog(std::string_view typed) {
  return TheHiding().typed_text_shown ? std::string(typed) : LengthNote(typed);
}

bool IsSecretName(std::string_view name) { return StartsWithNoCase(name, "secret_") || StartsWithNoCase(name, "pw_"); }

std::string Redacted(std::string_view text) {
  std::string out = WithPairValuesHidden(text);
  return TheHiding().any_hidden ? WithValuesHidden(std::move(out)) : out;
}

}  // namespace lw
