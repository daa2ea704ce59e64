/*
 * Keeps an INI file as raw lines and classifies them anew at every lookup. Reads go through
 * FindKey and note the section and key in asked_, from which KeysNotAskedFor tells the keys nobody
 * wanted, so it is of use only after the reads. WriteString loads the file again, changes or adds
 * the one key and replaces the whole file, which keeps comments and the order of lines. The
 * encoding and first line break found at load are used for that write.
 */
#include "base/ini_file.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <sys/stat.h>

#include "base/text_file.h"

namespace {

// The views point into the string given to Classify and must not outlive it or a change to it.
struct LineView {
  enum Kind { Other, Section, Key } kind = Other;
  std::string_view name;   // section or key name, trimmed
  std::string_view value;  // key value, trimmed, quotes still on
  std::size_t eq = 0;      // position of '=' in the raw line
};

// A raw line of two spaces and then Port = "80" gives the name Port, the value "80" with its
// quotes, and eq 7, counted in the untrimmed line.
LineView Classify(const std::string& raw) {
  LineView view;
  const std::string_view line = TrimControl(raw);
  if (line.empty() || line.front() == ';') return view;
  if (line.front() == '[') {
    // The last bracket closes the name, so [a]b] is the section a]b. Without one the line falls
    // through, and [a=1 is a key named [a.
    const auto close = line.rfind(']');
    if (close != std::string_view::npos) {
      view.kind = LineView::Section;
      view.name = TrimControl(line.substr(1, close - 1));
      return view;
    }
  }
  const auto eq = raw.find('=');
  if (eq == std::string::npos) return view;
  view.kind = LineView::Key;
  view.eq = eq;
  view.name = TrimControl(std::string_view(raw).substr(0, eq));
  view.value = TrimControl(std::string_view(raw).substr(eq + 1));
  return view;
}

// Index of the key's first line inside a section of that name.
std::optional<std::size_t> FindKey(const std::vector<std::string>& lines, std::string_view section,
                                   std::string_view key) {
  bool inSection = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const LineView view = Classify(lines[i]);
    if (view.kind == LineView::Section)
      inSection = AsciiEqualNoCase(view.name, section);
    else if (inSection && view.kind == LineView::Key && AsciiEqualNoCase(view.name, key))
      return i;
  }
  return std::nullopt;
}

// Where a new key of `section` goes: after the last non-blank line of the
// first section of that name; nullopt when there is no such section.
std::optional<std::size_t> EndOfSection(const std::vector<std::string>& lines,
                                        std::string_view section) {
  // For section A in the lines [A], x=1, blank, [B], end goes from 1 to 2, the blank leaves it,
  // and [B] returns 2: the new key lands before the blank line.
  std::optional<std::size_t> end;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const LineView view = Classify(lines[i]);
    if (view.kind == LineView::Section) {
      if (end) return end;
      if (AsciiEqualNoCase(view.name, section)) end = i + 1;
    } else if (end && !TrimControl(lines[i]).empty()) {
      end = i + 1;
    }
  }
  return end;
}

std::string_view DropEnclosingQuotes(std::string_view value) {
  // The size check keeps a lone quote from counting as both ends.
  if (value.size() > 1 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front())
    return value.substr(1, value.size() - 2);
  return value;
}

std::string FirstLineBreak(std::string_view text) {
  const auto at = text.find_first_of("\r\n");
  if (at == std::string_view::npos) return "\r\n";
  if (text[at] == '\n') return "\n";
  return at + 1 < text.size() && text[at + 1] == '\n' ? "\r\n" : "\r";
}

// Only a file that does not exist counts as missing. Any other error lets the read in Reload
// throw, so WriteString cannot take an unreadable file for an empty one and replace it.
bool FileMissing(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) != 0 && errno == ENOENT;
}

}  // namespace

IniFile::IniFile(std::string path) : path_(std::move(path)) {
  try {
    Reload();
  } catch (const std::exception&) {
    // Unreadable settings read as defaults; a later write reports the problem.
  }
}

void IniFile::Reload() {
  if (FileMissing(path_)) {
    lines_.clear();
    line_break_ = "\r\n";
    encoding_ = TextEncoding::Utf8;
    return;
  }
  // If reading or decoding throws, the lines, line break and encoding stay as they were.
  DecodedText decoded = DecodeText(ReadFileBytes(path_));
  lines_ = SplitLines(decoded.text);
  line_break_ = FirstLineBreak(decoded.text);
  encoding_ = decoded.encoding;
}

bool IniFile::ValueExists(const std::string& section, const std::string& key) const {
  // Even const reads add to asked_, so two threads must not read one object at once without a
  // lock.
  asked_.emplace_back(section, key);
  return FindKey(lines_, section, key).has_value();
}

std::string IniFile::ReadString(const std::string& section, const std::string& key,
                                 const std::string& def) const {
  asked_.emplace_back(section, key);
  const auto at = FindKey(lines_, section, key);
  // Only a missing key gives the default; a key with nothing after its '=' gives an empty string.
  if (!at) return def;
  const std::string_view value = DropEnclosingQuotes(Classify(lines_[*at]).value);
  return std::string(Utf16Prefix(value, kMaxValueLength));
}

std::size_t IniFile::LineOf(const std::string& section, const std::string& key) const {
  asked_.emplace_back(section, key);
  const auto at = FindKey(lines_, section, key);
  return at ? *at + 1 : 0;
}

int IniFile::ReadInteger(const std::string& section, const std::string& key, int def) const {
  return IniStrToInt(ReadString(section, key, ""), def);
}

std::vector<IniKeyLine> IniFile::KeysNotAskedFor() const {
  std::vector<IniKeyLine> unasked;
  std::string_view section;
  bool inSection = false;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    const LineView view = Classify(lines_[i]);
    if (view.kind == LineView::Section) {
      section = view.name;
      inSection = true;
    } else if (view.kind == LineView::Key) {
      // Keys above the first section header are reported in any case, since no read can reach
      // them.
      const bool asked = inSection && std::any_of(asked_.begin(), asked_.end(), [&](const auto& read) {
        return AsciiEqualNoCase(read.first, section) && AsciiEqualNoCase(read.second, view.name);
      });
      if (!asked) unasked.push_back({i + 1, std::string(section), std::string(view.name)});
    }
  }
  return unasked;
}

void IniFile::WriteString(const std::string& section, const std::string& key,
                           const std::string& value) {
  Reload();
  // The change is made on a copy, so a write that throws leaves lines_ as the file on disk.
  std::vector<std::string> lines = lines_;
  if (const auto at = FindKey(lines, section, key)) {
    // The text up to and including '=' is kept: "Port = 9222" set to 80 becomes "Port =80".
    lines[*at] = lines[*at].substr(0, Classify(lines[*at]).eq + 1) + value;
  } else if (const auto end = EndOfSection(lines, section)) {
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(*end), key + "=" + value);
  } else {
    lines.push_back("[" + section + "]");
    lines.push_back(key + "=" + value);
  }
  std::string text;
  for (const std::string& line : lines) text += line + line_break_;
  WriteFileAtomically(path_, EncodeText(text, encoding_));
  lines_ = std::move(lines);
}

int IniStrToInt(const std::string& text, int def) {
  std::string_view digits = text;
  const bool negative = !digits.empty() && digits.front() == '-';
  if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) digits.remove_prefix(1);
  int base = 10;
  if (digits.starts_with("0x") || digits.starts_with("0X")) {
    digits.remove_prefix(2);
    base = 16;
  } else if (digits.starts_with("$")) {
    digits.remove_prefix(1);
    base = 16;
  }
  if (base == 10) return StrToIntDef(text, def);
  // Hexadecimal covers the whole 32-bit pattern: $FFFFFFFF is -1.
  std::uint32_t bits = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), bits, 16);
  // Bare prefixes, trailing characters and values over 32 bits all give the default.
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) return def;
  const auto value = static_cast<std::int32_t>(bits);
  // Negating as unsigned avoids signed overflow for -$80000000; -$10 gives -16.
  return negative ? static_cast<int>(0u - static_cast<std::uint32_t>(value)) : value;
}

// For example, "$10" gives 16 both times, while "$zz" gives 0 and then 1.
bool IsIniInteger(const std::string& text) {
  // Two different fallbacks can only both come back when neither was used.
  return IniStrToInt(text, 0) == IniStrToInt(text, 1);
}
