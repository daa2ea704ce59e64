/*
 * Keeps a test's files in a new folder made by mkdtemp. The stored path ends in a slash, so the
 * other methods simply append relative names to it, and they go to the disk on each call, which
 * shows them what other code wrote there.
 */
#include "support/temp_home.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace fs = std::filesystem;

namespace lwtest {

TempHome::TempHome() {
  const char* tmp = std::getenv("TMPDIR");
  std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/lw-home-XXXXXX";
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (!::mkdtemp(buf.data())) throw std::runtime_error("TempHome: mkdtemp failed");
  path_ = std::string(buf.data()) + "/";
}

TempHome::~TempHome() {
  // Errors are dropped here because a destructor must not throw.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

void TempHome::write(const std::string& rel, const std::string& content) const {
  fs::path p = path_ + rel;
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << content;
  // A stream that failed to open stays failed, so this check covers that case too.
  if (!out) throw std::runtime_error("TempHome: cannot write " + p.string());
}

std::string TempHome::read(const std::string& rel) const {
  std::ifstream in(path_ + rel, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool TempHome::exists(const std::string& rel) const { return fs::exists(path_ + rel); }

std::string TempHome::log_text() const {
  std::string all;
  // With the error code, a missing log folder gives an empty result.
  std::error_code ec;
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(path_ + "log", ec))
    if (e.is_regular_file()) files.push_back(e.path());
  // Directory order is unspecified; sorting by path makes the joined text repeatable.
  std::sort(files.begin(), files.end());
  for (const auto& f : files) all += read(fs::relative(f, path_).string());
  return all;
}

}  // namespace lwtest
