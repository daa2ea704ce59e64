#pragma once
// The state the legacy command language works on, without a browser: a
// temporary home with its folders, a Host with an empty token list, the
// daily log file open (SaveLog on) so tests can read what was logged.
// Window thread (the test's main thread) only.
#include <string>
#include <vector>

#include "app/host.h"
#include "support/temp_home.h"

namespace lwtest {

class LegacyHome {
 public:
  LegacyHome();
  ~LegacyHome();
  LegacyHome(const LegacyHome&) = delete;
  LegacyHome& operator=(const LegacyHome&) = delete;

  TempHome& home() { return home_; }
  Host& app() { return app_; }
  // What legacy commands are handed: this home's folders, includes in the page.
  const LegacyHost& host() const { return app_.legacy; }

  // Each log entry's message (time stamp removed); a message with line
  // breaks stays one entry.
  std::vector<std::string> log_messages() const;
  bool logged(const std::string& message) const;       // an entry equal to it
  bool log_contains(const std::string& text) const;    // anywhere in the file
  std::string memo_text() const;                       // lines joined by CR LF
  std::vector<std::string> memo_lines() const;
  std::string token(const std::string& name) const;
  bool has_token(const std::string& name) const;

 private:
  TempHome home_;
  Host app_;
};

}  // namespace lwtest
