#include "base/tokens.h"

#include "base/log_redaction.h"
#include "base/text_file.h"
#include "base/utf_text.h"

// --- the list ---

std::string TokenStore::name_of(const std::string& line) {
  const auto eq = line.find('=');
  return eq == std::string::npos ? "" : line.substr(0, eq);
}

std::string TokenStore::value_of(const std::string& line) {
  const auto eq = line.find('=');
  return eq == std::string::npos ? "" : line.substr(eq + 1);
}

int TokenStore::index_of(std::string_view name) const {
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    const std::string& line = lines_[i];
    const auto eq = line.find('=');
    // A line without '=' has no name that a lookup could give.
    if (eq != std::string::npos && AsciiEqualNoCase(std::string_view(line).substr(0, eq), name))
      return static_cast<int>(i);
  }
  return -1;
}

std::string TokenStore::get(std::string_view name) const {
  const int i = index_of(name);
  return i < 0 ? "" : value_of(lines_[static_cast<std::size_t>(i)]);
}

bool TokenStore::has(std::string_view name) const { return index_of(name) >= 0; }

void HideSecretTokenValues(const std::vector<std::string>& lines) {
  for (const std::string& line : lines)
    if (lw::IsSecretName(TokenStore::name_of(line))) lw::HideValue(TokenStore::value_of(line));
}

void TokenStore::set(const std::string& name, const std::string& value) {
  if (name.find("tok_") == std::string::npos) return;
  if (lw::IsSecretName(name)) lw::HideValue(value);
  const int i = index_of(name);
  if (i < 0)
    lines_.push_back(name + "=" + value);
  else if (!value.empty())
    lines_[static_cast<std::size_t>(i)] = name + "=" + value;
  else
    lines_.erase(lines_.begin() + i);
}

// --- token.txt ---

namespace {

// A value's line break is written as a line break followed by one of these
// pictures, which tells the reader to join that line to the entry above with
// the break it stands for. People do not start a line with a control
// picture, and the writer puts one there only for a value that holds a
// break, so a file without such values is written and read as it always was.
struct BreakMark {
  std::string_view mark;
  std::string_view line_break;
};
constexpr BreakMark kBreakMarks[] = {
    {"\xE2\x86\xB5", "\r\n"},  // U+21B5, the Enter key's picture
    {"\xE2\x90\x8A", "\n"},     // U+240A SYMBOL FOR LINE FEED
    {"\xE2\x90\x8D", "\r"},     // U+240D SYMBOL FOR CARRIAGE RETURN
};

std::string_view MarkOf(std::string_view lineBreak) {
  for (const BreakMark& m : kBreakMarks)
    if (m.line_break == lineBreak) return m.mark;
  return {};
}

const BreakMark* LeadingMark(std::string_view line) {
  for (const BreakMark& m : kBreakMarks)
    if (line.starts_with(m.mark)) return &m;
  return nullptr;
}

void AppendEntry(std::string& out, std::string_view entry) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < entry.size(); ++i) {
    if (entry[i] != '\r' && entry[i] != '\n') continue;
    const std::size_t breakLen = entry[i] == '\r' && i + 1 < entry.size() && entry[i + 1] == '\n' ? 2 : 1;
    out.append(entry.substr(start, i - start));
    out += "\r\n";
    out += MarkOf(entry.substr(i, breakLen));
    i += breakLen - 1;
    start = i + 1;
  }
  out.append(entry.substr(start));
  out += "\r\n";
}

std::vector<std::string> JoinMarkedLines(std::vector<std::string> lines) {
  std::vector<std::string> entries;
  entries.reserve(lines.size());
  for (std::string& line : lines) {
    const BreakMark* m = entries.empty() ? nullptr : LeadingMark(line);
    if (!m) {
      entries.push_back(std::move(line));
      continue;
    }
    entries.back() += m->line_break;
    entries.back().append(line, m->mark.size());
  }
  return entries;
}

}  // namespace

void TokenStore::load_from_file(const std::string& path) {
  load_from_text(DecodeText(ReadFileBytes(path)).text);
}

void TokenStore::load_from_text(std::string_view text) {
  // Token values reach page script and JSON text, which must be UTF-8.
  lines_ = JoinMarkedLines(SplitLines(ValidUtf8(text)));
  HideSecretTokenValues(lines_);
}

std::string TokenStore::to_text() const {
  std::string text;
  for (const std::string& line : lines_) AppendEntry(text, line);
  return text;
}

void TokenStore::save_to_file(const std::string& path) const {
  WriteFileAtomically(path, EncodeText(to_text(), TextEncoding::Utf8Bom));
}

// --- the template scan ---

namespace {

bool IsWhite(char c) { return static_cast<unsigned char>(c) <= 0x20; }
bool IsNameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsNameChar(char c) { return IsNameStart(c) || (c >= '0' && c <= '9'); }

// Walks the document one token at a time: a white-space run, a name, or a
// single character (a whole UTF-8 sequence for non-ASCII).
class TemplateScanner {
 public:
  explicit TemplateScanner(std::string_view doc) : doc_(doc) {}
  bool AtEnd() const { return pos_ >= doc_.size(); }
  std::size_t Position() const { return pos_; }

  std::string_view Next() {
    const std::size_t start = pos_;
    if (AtEnd()) return {};
    const char c = doc_[pos_];
    if (IsWhite(c)) {
      while (!AtEnd() && IsWhite(doc_[pos_])) ++pos_;
    } else if (IsNameStart(c)) {
      while (!AtEnd() && IsNameChar(doc_[pos_])) ++pos_;
    } else {
      pos_ += Utf8SequenceLength(doc_, pos_);
    }
    return doc_.substr(start, pos_ - start);
  }

  void SkipWhite() {
    while (!AtEnd() && IsWhite(doc_[pos_])) ++pos_;
  }

  // Past the next '>' outside double or single quotes, or to the end.
  void SkipTagParameters() {
    char quote = 0;
    while (!AtEnd()) {
      const char c = doc_[pos_++];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        return;
      }
    }
  }

 private:
  std::string_view doc_;
  std::size_t pos_ = 0;
};

std::string TagReplacement(const TokenStore* tokens, std::string_view tagName) {
  try {
    return tokens && !tagName.empty() ? tokens->get(tagName) : "";
  } catch (...) {
    // A tag that cannot be filled is left empty, as an unknown one is.
    return "";
  }
}

}  // namespace

std::string ExpandTemplateWith(const TokenStore* tokens, std::string_view text) {
  return ExpandTemplateWith(tokens, text, nullptr);
}

std::string ExpandTemplateWith(const TokenStore* tokens, std::string_view text, const UnknownTokenSeen& unknown) {
  std::string doc(text);
  doc += "\r\n";
  std::string out;
  out.reserve(doc.size());
  TemplateScanner scan(doc);
  while (!scan.AtEnd()) {
    const std::size_t at = scan.Position();
    const std::string_view token = scan.Next();
    if (token != "<") {
      out += token;
      continue;
    }
    scan.SkipWhite();
    const std::string_view after = scan.Next();
    if (after != "#") {
      out += '<';
      out += after;  // the white space in between is not copied
      continue;
    }
    scan.SkipWhite();
    const std::string_view tagName = scan.Next();
    scan.SkipTagParameters();
    if (unknown && tokens && !tagName.empty() && IsNameStart(tagName.front()) && !tokens->has(tagName))
      unknown(tagName, at);
    // Replacement text is appended, never scanned again.
    out += TagReplacement(tokens, tagName);
  }
  return out;
}

// --- the forms the commands use on the host's list ---

void SetToken(TokenStore* tokens, const std::string& name, const std::string& value) {
  try {
    if (tokens) tokens->set(name, value);
  } catch (...) {
    // The legacy commands go on whatever happens to one token.
  }
}

std::string GetToken(const TokenStore* tokens, const std::string& name) {
  try {
    return tokens ? tokens->get(name) : "";
  } catch (...) {
    // An unknown token reads as empty, so a failed read does too.
    return "";
  }
}
