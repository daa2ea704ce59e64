#include "base/log_redaction.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <set>
#include <vector>

#include "base/utf_text.h"

namespace lw {
namespace {

constexpr std::string_view kTypedTextCommand = "cdp_inserttext";

// Longest first, so that of two overlapping values the longer names the note.
struct LongerFirst {
  bool operator()(const std::string& a, const std::string& b) const {
    return a.size() != b.size() ? a.size() > b.size() : a < b;
  }
};

// Process-wide on purpose, not owned by the host: every sink (the log, the
// status line, standard error, the run record, the job row) passes its text
// through here from any thread, also before the host is made and after it
// is gone, and a value once hidden must stay hidden for the rest of the
// process.
struct Hiding {
  std::atomic<bool> typed_text_shown{false};
  // Read on every log line; they spare the lock while nothing is hidden.
  std::atomic<bool> any_value{false};
  std::atomic<bool> any_name{false};
  std::atomic<std::size_t> longest_value{0};
  std::mutex lock;
  std::set<std::string, LongerFirst> values;  // guarded by lock
  std::set<std::string> typed_names;          // guarded by lock; lower case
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

std::string LengthNote(std::size_t chars) { return "<" + std::to_string(chars) + " chars>"; }
std::string LengthNote(std::string_view value) { return LengthNote(CharacterCount(value)); }

bool IsNameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (Lower(text[i]) != prefix[i]) return false;
  return true;
}

std::string LowerCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = Lower(c);
  return out;
}

// "<N chars>", as written by a caller that hid a value itself.
bool IsLengthNote(std::string_view value) {
  constexpr std::string_view kTail = " chars>";
  if (value.size() < 2 + kTail.size() || value.front() != '<' || !value.ends_with(kTail)) return false;
  const std::string_view digits = value.substr(1, value.size() - 1 - kTail.size());
  return digits.find_first_not_of("0123456789") == std::string_view::npos;
}

// --- values of named pairs ---

bool IsQuote(char c) { return c == '"' || c == '\'' || c == '`'; }

// Which quote mark, if any, opened the string a position stands in: of the
// kinds seen an odd number of times (unescaped) before it, the one seen
// last. Walks the text once from left to right, as the pairs are met.
class QuoteTracker {
 public:
  explicit QuoteTracker(std::string_view text) : text_(text) {}

  char enclosing(std::size_t at) {
    for (; pos_ < at; ++pos_) {
      const char c = text_[pos_];
      if (c == '\\') {
        ++pos_;
      } else if (IsQuote(c)) {
        const int k = Kind(c);
        open_[k] = !open_[k];
        last_[k] = pos_;
      }
    }
    char quote = 0;
    std::size_t latest = 0;
    for (int k = 0; k < 3; ++k) {
      if (open_[k] && (quote == 0 || last_[k] > latest)) {
        quote = kQuotes[k];
        latest = last_[k];
      }
    }
    return quote;
  }

 private:
  static constexpr char kQuotes[3] = {'"', '\'', '`'};
  static int Kind(char c) { return c == '"' ? 0 : c == '\'' ? 1 : 2; }
  std::string_view text_;
  std::size_t pos_ = 0;
  bool open_[3] = {false, false, false};
  std::size_t last_[3] = {0, 0, 0};
};

// A value runs to the end of its request pair ("&" or a line break ends it,
// as for the request's reader) or, when the request is quoted inside JSON
// or script, to the quote that closes it (a backslash escapes). Other quote
// marks belong to the value: a typed "it's" is hidden whole.
std::size_t ValueEnd(std::string_view text, std::size_t start, char quote) {
  for (std::size_t i = start; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\') {
      ++i;
      continue;
    }
    if (c == quote || c == '&' || c == '\r' || c == '\n') return i;
  }
  return text.size();
}

bool HidesValueOf(std::string_view name, const std::set<std::string>* typedNames) {
  if (IsSecretName(name)) return true;
  if (TheHiding().typed_text_shown || name.empty()) return false;
  if (name.size() == kTypedTextCommand.size() && StartsWithNoCase(name, kTypedTextCommand)) return true;
  return typedNames && typedNames->count(LowerCase(name)) > 0;
}

// Every "name=value" pair whose value must not show, wherever it is quoted:
// a request, a bridge payload, a script line.
std::string WithPairValuesHidden(std::string_view text, const std::set<std::string>* typedNames) {
  std::string out;
  std::size_t from = 0;
  QuoteTracker quotes(text);
  for (std::size_t eq = text.find('='); eq != std::string_view::npos; eq = text.find('=', eq + 1)) {
    std::size_t nameStart = eq;
    while (nameStart > from && IsNameChar(text[nameStart - 1])) --nameStart;
    if (!HidesValueOf(text.substr(nameStart, eq - nameStart), typedNames)) continue;
    const std::size_t end = ValueEnd(text, eq + 1, quotes.enclosing(nameStart));
    if (IsLengthNote(text.substr(eq + 1, end - eq - 1))) continue;
    out.append(text.substr(from, eq + 1 - from));
    if (end > eq + 1) out += LengthNote(text.substr(eq + 1, end - eq - 1));  // nothing typed: nothing to hide
    from = end;
    if (end == text.size()) break;
    eq = end;
  }
  if (from == 0) return std::string(text);
  out.append(text.substr(from));
  return out;
}

// --- hidden values in every spelling ---

using Offsets = std::vector<std::uint32_t>;

// The text a value is looked for in: the original, or the original with one
// or more layers of escaping taken off. A mapped spelling knows for each of
// its bytes the span of the original that byte stands for.
struct Spelling {
  std::string text;
  Offsets from, to;
};

struct SpellingRef {
  std::string_view text;
  const Offsets* from = nullptr;  // null: the original itself
  const Offsets* to = nullptr;
  std::uint32_t begin(std::size_t i) const { return from ? (*from)[i] : static_cast<std::uint32_t>(i); }
  std::uint32_t end(std::size_t i) const { return to ? (*to)[i] : static_cast<std::uint32_t>(i + 1); }
};

SpellingRef RefOf(const Spelling& s) { return {s.text, &s.from, &s.to}; }

enum class Layer {
  Escapes,  // JSON and script string escapes
  Percent,  // URL percent-encoding, '+' left as it is
  Form,     // form encoding: percent-encoding and '+' for a blank
};

// The number `digits` hex digits at `at` spell, or -1.
long HexAt(std::string_view t, std::size_t at, std::size_t digits) {
  if (at + digits > t.size()) return -1;
  unsigned long v = 0;
  const char* last = t.data() + at + digits;
  const auto [end, error] = std::from_chars(t.data() + at, last, v, 16);
  return error == std::errc() && end == last ? static_cast<long>(v) : -1;
}

// Escapes spell characters in UTF-16 units; the value is looked for in UTF-8.
void AppendUnits(std::string& out, std::initializer_list<std::uint32_t> units) {
  std::string bytes;
  for (const std::uint32_t u : units) {
    bytes += static_cast<char>(u >> 8);
    bytes += static_cast<char>(u & 0xFF);
  }
  out += Utf16ToUtf8(bytes, true);
}

void AppendCodePoint(std::string& out, std::uint32_t cp) {
  if (cp < 0x10000) return AppendUnits(out, {cp});
  cp -= 0x10000;
  AppendUnits(out, {0xD800 + (cp >> 10), 0xDC00 + (cp & 0x3FF)});
}

// A UTF-16 unit written as `marker` + 4 hex digits at `at` ("\u" in JSON,
// "%u" in old URL escaping), joined with the low surrogate that follows a
// high one. Length consumed, 0 when there is none (a lone surrogate stays
// as it is written).
std::size_t Utf16EscapeAt(std::string_view t, std::size_t at, std::string_view marker, std::string& bytes) {
  const long unit = HexAt(t, at + 2, 4);
  if (unit < 0) return 0;
  if (unit < 0xD800 || unit > 0xDFFF) {
    AppendCodePoint(bytes, static_cast<std::uint32_t>(unit));
    return 6;
  }
  if (unit > 0xDBFF || t.substr(at + 6, 2) != marker) return 0;
  const long low = HexAt(t, at + 8, 4);
  if (low < 0xDC00 || low > 0xDFFF) return 0;
  AppendUnits(bytes, {static_cast<std::uint32_t>(unit), static_cast<std::uint32_t>(low)});
  return 12;
}

// The escape that starts at `at` in a JSON or script string: what it stands
// for into `bytes`, and its length; 0 for a backslash that escapes nothing
// known (a Windows path's), which then stands for itself.
std::size_t BackslashEscapeAt(std::string_view t, std::size_t at, std::string& bytes) {
  if (at + 1 >= t.size()) return 0;
  const char c = t[at + 1];
  switch (c) {
    case '"': case '\\': case '/': case '\'': case '`': bytes += c; return 2;
    case 'n': bytes += '\n'; return 2;
    case 'r': bytes += '\r'; return 2;
    case 't': bytes += '\t'; return 2;
    case 'b': bytes += '\b'; return 2;
    case 'f': bytes += '\f'; return 2;
    case 'v': bytes += '\v'; return 2;
    case '0': bytes += '\0'; return 2;
    case 'x': {
      const long v = HexAt(t, at + 2, 2);
      if (v < 0) return 0;
      AppendCodePoint(bytes, static_cast<std::uint32_t>(v));
      return 4;
    }
    case 'u': {
      if (at + 2 < t.size() && t[at + 2] == '{') {  // script's \u{1F600}
        const std::size_t close = t.find('}', at + 3);
        if (close == std::string_view::npos || close == at + 3 || close - at - 3 > 6) return 0;
        const long cp = HexAt(t, at + 3, close - at - 3);
        if (cp < 0 || cp > 0x10FFFF) return 0;
        AppendCodePoint(bytes, static_cast<std::uint32_t>(cp));
        return close - at + 1;
      }
      return Utf16EscapeAt(t, at, "\\u", bytes);
    }
    default: return 0;
  }
}

// '+' is met here only when it stands for a blank (form encoding).
std::size_t UrlEscapeAt(std::string_view t, std::size_t at, std::string& bytes) {
  if (t[at] == '+') {
    bytes += ' ';
    return 1;
  }
  if (at + 1 < t.size() && (t[at + 1] == 'u' || t[at + 1] == 'U')) return Utf16EscapeAt(t, at, t.substr(at, 2), bytes);
  const long v = HexAt(t, at + 1, 2);
  if (v < 0) return 0;
  bytes += static_cast<char>(v);  // a byte of the value's UTF-8, not a character
  return 3;
}

std::size_t NextSpecial(std::string_view t, std::size_t from, Layer layer) {
  switch (layer) {
    case Layer::Escapes: return t.find('\\', from);
    case Layer::Percent: return t.find('%', from);
    case Layer::Form: return t.find_first_of("%+", from);
  }
  return std::string_view::npos;
}

// `in` with one layer of escaping taken off; escapes it does not know stay
// as they are written.
Spelling Unescaped(const SpellingRef& in, Layer layer, bool mapped) {
  Spelling out;
  out.text.reserve(in.text.size());
  if (mapped) {
    out.from.reserve(in.text.size());
    out.to.reserve(in.text.size());
  }
  const std::string_view t = in.text;
  const auto copy = [&](std::size_t s, std::size_t e) {
    out.text.append(t.substr(s, e - s));
    if (!mapped) return;
    for (std::size_t k = s; k < e; ++k) {
      out.from.push_back(in.begin(k));
      out.to.push_back(in.end(k));
    }
  };
  std::string bytes;
  std::size_t i = 0;
  while (i < t.size()) {
    const std::size_t at = NextSpecial(t, i, layer);
    if (at == std::string_view::npos) {
      copy(i, t.size());
      break;
    }
    copy(i, at);
    bytes.clear();
    const std::size_t len =
        layer == Layer::Escapes ? BackslashEscapeAt(t, at, bytes) : UrlEscapeAt(t, at, bytes);
    if (len == 0) {
      copy(at, at + 1);
      i = at + 1;
      continue;
    }
    out.text += bytes;
    if (mapped) {
      out.from.insert(out.from.end(), bytes.size(), in.begin(at));
      out.to.insert(out.to.end(), bytes.size(), in.end(at + len - 1));
    }
    i = at + len;
  }
  return out;
}

// Calls `visit` with every spelling a value may take in `text`: the text,
// its string escapes taken off once and twice (a script literal inside a
// JSON request, a JSON text inside a JSON string), and each of those with
// URL escaping taken off, '+' kept and '+' as a blank. A layer is taken off
// only when the text holds its marks: most lines need no work beyond the
// text itself.
template <class Visit>
void ForEachSpelling(std::string_view text, bool mapped, Visit visit) {
  const SpellingRef original{text};
  visit(original);
  Spelling once, twice;
  std::vector<SpellingRef> unescaped = {original};
  if (text.find('\\') != std::string_view::npos) {
    once = Unescaped(original, Layer::Escapes, mapped);
    unescaped.push_back(RefOf(once));
    visit(unescaped.back());
    if (once.text.find('\\') != std::string::npos) {
      twice = Unescaped(RefOf(once), Layer::Escapes, mapped);
      unescaped.push_back(RefOf(twice));
      visit(unescaped.back());
    }
  }
  for (const SpellingRef& s : unescaped) {
    if (s.text.find('%') != std::string_view::npos) visit(RefOf(Unescaped(s, Layer::Percent, mapped)));
    if (s.text.find('+') != std::string_view::npos) visit(RefOf(Unescaped(s, Layer::Form, mapped)));
  }
}

struct Found {
  std::uint32_t begin, end;  // in the original text
  const std::string* value;
};

std::string WithValuesHidden(std::string text, const std::set<std::string, LongerFirst>& values) {
  bool any = false;
  ForEachSpelling(text, false, [&](const SpellingRef& s) {
    if (any) return;
    for (const std::string& value : values)
      if (s.text.find(value) != std::string_view::npos) {
        any = true;
        return;
      }
  });
  if (!any) return text;

  // Found somewhere: look again, now knowing where each byte came from.
  std::vector<Found> found;
  ForEachSpelling(text, true, [&](const SpellingRef& s) {
    for (const std::string& value : values)
      for (std::size_t at = s.text.find(value); at != std::string_view::npos; at = s.text.find(value, at + 1))
        found.push_back({s.begin(at), s.end(at + value.size() - 1), &value});
  });
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.begin < b.begin; });
  std::string out;
  std::size_t from = 0;
  for (std::size_t i = 0; i < found.size();) {
    std::uint32_t end = found[i].end;
    const std::string* longest = found[i].value;
    std::size_t j = i + 1;
    for (; j < found.size() && found[j].begin < end; ++j) {
      end = std::max(end, found[j].end);
      if (found[j].value->size() > longest->size()) longest = found[j].value;
    }
    out.append(text, from, found[i].begin - from);
    out += LengthNote(*longest);
    from = end;
    i = j;
  }
  out.append(text, from, std::string::npos);
  return out;
}

}  // namespace

void ShowTypedText(bool on) { TheHiding().typed_text_shown = on; }

void HideValue(std::string_view value) {
  if (CharacterCount(value) < kShortestHiddenValue) return;
  Hiding& hiding = TheHiding();
  std::lock_guard<std::mutex> g(hiding.lock);
  hiding.values.emplace(value);
  hiding.longest_value = hiding.values.begin()->size();
  hiding.any_value = true;
}

void HideValuesNamed(std::string_view name) {
  std::size_t start = name.size();
  while (start > 0 && IsNameChar(name[start - 1])) --start;
  if (start == name.size()) return;
  Hiding& hiding = TheHiding();
  std::lock_guard<std::mutex> g(hiding.lock);
  hiding.typed_names.insert(LowerCase(name.substr(start)));
  hiding.any_name = true;
}

void ForgetHiddenValues() {
  Hiding& hiding = TheHiding();
  std::lock_guard<std::mutex> g(hiding.lock);
  hiding.values.clear();
  hiding.typed_names.clear();
  hiding.longest_value = 0;
  hiding.any_value = false;
  hiding.any_name = false;
}

std::size_t HiddenSpellingReach() {
  // The longest spelling of a byte that is still recognised: a control
  // character escaped twice ("\\u0001" in a JSON request's script literal)
  // takes 7.
  return TheHiding().longest_value * 8;
}

std::string TypedTextForLog(std::string_view typed) {
  return TheHiding().typed_text_shown ? std::string(typed) : LengthNote(typed);
}

bool IsSecretName(std::string_view name) { return StartsWithNoCase(name, "secret_") || StartsWithNoCase(name, "pw_"); }

std::string Redacted(std::string_view text) {
  Hiding& hiding = TheHiding();
  if (!hiding.any_value && !hiding.any_name) return WithPairValuesHidden(text, nullptr);
  std::lock_guard<std::mutex> g(hiding.lock);
  std::string out = WithPairValuesHidden(text, &hiding.typed_names);
  return hiding.values.empty() ? out : WithValuesHidden(std::move(out), hiding.values);
}

}  // namespace lw
