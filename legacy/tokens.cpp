#include "legacy/tokens.h"

#include "app/form.h"
#include "app/text_file.h"
#include "app/utf_text.h"

// --- the list ---

std::string TTokenList::NameOf(const std::string& line) {
  const auto eq = line.find('=');
  return eq == std::string::npos ? "" : line.substr(0, eq);
}

std::string TTokenList::ValueOf(const std::string& line) {
  const auto eq = line.find('=');
  return eq == std::string::npos ? "" : line.substr(eq + 1);
}

int TTokenList::IndexOf(std::string_view name) const {
  for (std::size_t i = 0; i < m_lines.size(); ++i) {
    const std::string& line = m_lines[i];
    const auto eq = line.find('=');
    // A line without '=' has no name that a lookup could give.
    if (eq != std::string::npos && AsciiEqualNoCase(std::string_view(line).substr(0, eq), name))
      return static_cast<int>(i);
  }
  return -1;
}

std::string TTokenList::Get(std::string_view name) const {
  const int i = IndexOf(name);
  return i < 0 ? "" : ValueOf(m_lines[static_cast<std::size_t>(i)]);
}

bool TTokenList::Has(std::string_view name) const { return IndexOf(name) >= 0; }

void TTokenList::Set(const std::string& name, const std::string& value) {
  if (name.find("tok_") == std::string::npos) return;
  const int i = IndexOf(name);
  if (i < 0)
    m_lines.push_back(name + "=" + value);
  else if (!value.empty())
    m_lines[static_cast<std::size_t>(i)] = name + "=" + value;
  else
    m_lines.erase(m_lines.begin() + i);
}

void TTokenList::LoadFromFile(const std::string& path) {
  // Token values reach page script and JSON text, which must be UTF-8.
  m_lines = SplitLines(ValidUtf8(DecodeText(ReadFileBytes(path)).text));
}

void TTokenList::SaveToFile(const std::string& path) const {
  std::string text;
  for (const std::string& line : m_lines) text += line + "\r\n";
  WriteFileAtomically(path, EncodeText(text, TextEncoding::Utf8Bom));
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
  explicit TemplateScanner(std::string_view doc) : m_doc(doc) {}
  bool AtEnd() const { return m_pos >= m_doc.size(); }

  std::string_view Next() {
    const std::size_t start = m_pos;
    if (AtEnd()) return {};
    const char c = m_doc[m_pos];
    if (IsWhite(c)) {
      while (!AtEnd() && IsWhite(m_doc[m_pos])) ++m_pos;
    } else if (IsNameStart(c)) {
      while (!AtEnd() && IsNameChar(m_doc[m_pos])) ++m_pos;
    } else {
      m_pos += Utf8SequenceLength(m_doc, m_pos);
    }
    return m_doc.substr(start, m_pos - start);
  }

  void SkipWhite() {
    while (!AtEnd() && IsWhite(m_doc[m_pos])) ++m_pos;
  }

  // Past the next '>' outside double or single quotes, or to the end.
  void SkipTagParameters() {
    char quote = 0;
    while (!AtEnd()) {
      const char c = m_doc[m_pos++];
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
  std::string_view m_doc;
  std::size_t m_pos = 0;
};

std::string TagReplacement(const TTokenList* tokens, std::string_view tagName) {
  try {
    return tokens && !tagName.empty() ? tokens->Get(tagName) : "";
  } catch (...) {
    return "";
  }
}

}  // namespace

std::string ExpandTemplateWith(const TTokenList* tokens, std::string_view text) {
  std::string doc(text);
  doc += "\r\n";
  std::string out;
  out.reserve(doc.size());
  TemplateScanner scan(doc);
  while (!scan.AtEnd()) {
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
    // Replacement text is appended, never scanned again.
    out += TagReplacement(tokens, tagName);
  }
  return out;
}

// --- the host's forms on Form1's list ---

namespace {
TTokenList* HostTokens() { return Form1 ? Form1->TokenList.get() : nullptr; }
}  // namespace

void SetToken(const std::string& name, const std::string& value) {
  try {
    if (TTokenList* tokens = HostTokens()) tokens->Set(name, value);
  } catch (...) {
    // The legacy commands go on whatever happens to one token.
  }
}

std::string GetToken(const std::string& name) {
  try {
    const TTokenList* tokens = HostTokens();
    return tokens ? tokens->Get(name) : "";
  } catch (...) {
    return "";
  }
}

std::string ExpandTemplate(std::string_view text) { return ExpandTemplateWith(HostTokens(), text); }
