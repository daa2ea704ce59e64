#pragma once
// config.ini with the classic profile rules: section and key names without
// regard to case, values trimmed, one pair of enclosing quotes dropped, at
// most 2047 characters, integers decimal or hex after "0x" / "$". Writes
// change a key in place (or append it) and keep every other line.
//
// Lines starting with ';' are comments. A key found in several sections of
// the same name, or twice in one, is read from its first occurrence.
#include <string>
#include <utility>
#include <vector>

#include "base/utf_text.h"

// A key line of the file, as the reader sees it.
struct IniKeyLine {
  std::size_t line;  // 1-based
  std::string section, key;  // as written, trimmed; section "" before the first one
};

class IniFile {
 public:
  // Longest value that arrives, in UTF-16 code units (characters, unless
  // outside the Basic Multilingual Plane).
  static constexpr std::size_t kMaxValueLength = 2047;

  explicit IniFile(std::string path);  // a missing or unreadable file reads as empty
  const std::string& path() const { return path_; }

  bool ValueExists(const std::string& section, const std::string& key) const;
  // 1-based line of the key's first occurrence; 0 when it is not there.
  std::size_t LineOf(const std::string& section, const std::string& key) const;
  std::string ReadString(const std::string& section, const std::string& key,
                         const std::string& def) const;
  int ReadInteger(const std::string& section, const std::string& key, int def) const;
  // The key lines no read has asked for (ValueExists, LineOf, ReadString,
  // ReadInteger), matched as reads match them: settings the program does
  // not know, which would otherwise be passed over in silence.
  std::vector<IniKeyLine> KeysNotAskedFor() const;
  // Re-reads the file, so edits made since construction are kept, then
  // writes through a temporary file renamed over the old one; throws
  // std::runtime_error (file untouched, reads unchanged) when either fails.
  // The file keeps its encoding and line breaks; a new file gets CR LF.
  void WriteString(const std::string& section, const std::string& key, const std::string& value);

 private:
  void Reload();  // throws when the file exists but cannot be read
  std::string path_;
  std::vector<std::string> lines_;  // the file as read, line ends dropped
  mutable std::vector<std::pair<std::string, std::string>> asked_;  // section and key of each read
  std::string line_break_ = "\r\n";
  TextEncoding encoding_ = TextEncoding::Utf8;
};

// Integer text as the profile functions convert it; `def` when it does not.
int IniStrToInt(const std::string& text, int def);
// Whether IniStrToInt converts the text rather than falling back.
bool IsIniInteger(const std::string& text);
