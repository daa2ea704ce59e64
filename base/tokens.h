#pragma once
// Tokens: named text values (name=value lines) kept in token.txt, and the
// template step that replaces "<#name>" tags by their values.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class TokenStore {
 public:
  // Names match without regard to ASCII case; the first match wins.
  std::string get(std::string_view name) const;
  bool has(std::string_view name) const;
  // Stores only names containing "tok_"; empty value removes an existing entry.
  void set(const std::string& name, const std::string& value);
  const std::vector<std::string>& lines() const { return lines_; }
  std::vector<std::string>& lines() { return lines_; }
  static std::string name_of(const std::string& line);   // text before the first '='
  static std::string value_of(const std::string& line);  // text after it
  // token.txt: BOM selects UTF-8/UTF-16LE/UTF-16BE; none = UTF-8. A line
  // that begins with a line-break picture (U+21B5 CR LF, U+240A LF, U+240D
  // CR) continues the entry above it after that break.
  // load_from_file throws std::runtime_error when the file cannot be read.
  void load_from_file(const std::string& path);
  // Writes UTF-8 with a BOM, every line ending in CR LF, a value's own line
  // breaks as continuation lines, through a temporary file renamed over the
  // old one so a failed write loses nothing.
  // Throws std::runtime_error on failure.
  void save_to_file(const std::string& path) const;
  // The file's format as UTF-8 text without the BOM, for tokens that travel
  // elsewhere (a queued job's input and result).
  void load_from_text(std::string_view text);
  std::string to_text() const;

 private:
  int index_of(std::string_view name) const;
  std::vector<std::string> lines_;
};

// Tokens whose names start with "secret_" or "pw_" (any case) never show in
// full in the log, on the terminal or on standard error: hides the value of
// every such token in `lines` ("name=value") from now on.
void HideSecretTokenValues(const std::vector<std::string>& lines);

// Template scan over `text` + CR LF with `tokens` (may be null: tags expand to "").
std::string ExpandTemplateWith(const TokenStore* tokens, std::string_view text);
// The same, telling `unknown` of each tag whose name no token has (it
// becomes the empty text), with the offset of its '<' in `text`. Said only
// when there is a list to look in.
using UnknownTokenSeen = std::function<void(std::string_view name, std::size_t at)>;
std::string ExpandTemplateWith(const TokenStore* tokens, std::string_view text, const UnknownTokenSeen& unknown);

// The forms the commands use on the host's list: no-ops and empty without
// one (once it is released at the close).
void SetToken(TokenStore* tokens, const std::string& name, const std::string& value);
std::string GetToken(const TokenStore* tokens, const std::string& name);
