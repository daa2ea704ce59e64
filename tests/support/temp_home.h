#pragma once
// A fresh home folder for one test (config.ini, cmd.txt, include/ ...),
// removed with everything in it when the object goes.
#include <string>

namespace lwtest {

class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::string& path() const { return path_; }  // ends in '/'
  std::string file(const std::string& rel) const { return path_ + rel; }

  // Writes `content` byte for byte, creating missing parent folders.
  void write(const std::string& rel, const std::string& content) const;
  std::string read(const std::string& rel) const;  // "" when missing
  bool exists(const std::string& rel) const;

  void write_config(const std::string& ini) const { write("config.ini", ini); }
  void write_cmd(const std::string& text) const { write("cmd.txt", text); }
  void write_include(const std::string& name, const std::string& text) const {
    write("include/" + name, text);
  }
  void write_tokens(const std::string& text) const { write("token.txt", text); }

  // Every file under log/ concatenated (the daily log files).
  std::string log_text() const;

 private:
  std::string path_;
};

}  // namespace lwtest
