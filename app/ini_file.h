#pragma once
// config.ini with the classic profile rules: section and key names without
// regard to case, values trimmed, one pair of enclosing quotes dropped, at
// most 2047 characters, integers decimal or hex after "0x" / "$". Writes
// change a key in place (or append it) and keep every other line.
#include <string>
#include <vector>

class TIniFile {
 public:
  explicit TIniFile(std::string path);  // a missing file reads as empty
  const std::string& path() const { return m_path; }

  bool ValueExists(const std::string& section, const std::string& key) const;
  std::string ReadString(const std::string& section, const std::string& key,
                         const std::string& def) const;
  int ReadInteger(const std::string& section, const std::string& key, int def) const;
  // Writes through a temporary file renamed over the old one; throws
  // std::runtime_error (file untouched) when that fails.
  void WriteString(const std::string& section, const std::string& key, const std::string& value);

 private:
  void Reload();
  std::string m_path;
  std::vector<std::string> m_lines;  // the file as read, line ends dropped
};

// Integer text as the profile functions convert it; `def` when it does not.
int IniStrToInt(const std::string& text, int def);
