/*
 * Starts an X server in a fresh temporary folder, learns its display number from a file the server
 * writes, and swaps DISPLAY for the object's lifetime. The constructor spawns, waits for the
 * number, sets DISPLAY, then makes a trial connection; the destructor undoes this in reverse.
 * NoDisplay does only the DISPLAY half. Both change the environment of the whole process, so
 * nested objects must go in reverse order of creation for the outer value to come back.
 */
#include "support/xvfb.h"

#include <X11/Xlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "support/owned_process.h"

namespace fs = std::filesystem;

namespace lwtest {
namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

Xvfb::Xvfb() {
  if (!fs::exists("/usr/bin/Xvfb")) throw std::runtime_error("Xvfb is not installed (package xvfb)");
  const char* tmp = std::getenv("TMPDIR");
  std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/lw-xvfb-XXXXXX";
  std::vector<char> buf(templ.begin(), templ.end());
  // mkdtemp replaces the X's in place and needs a terminated, writable buffer; the copied
  // characters carry no terminator.
  buf.push_back('\0');
  if (!::mkdtemp(buf.data())) throw std::runtime_error("Xvfb: mkdtemp failed");
  dir_ = buf.data();
  // -displayfd makes Xvfb pick a free display itself and write its number.
  // -noreset: by default the server resets when its last client leaves (the
  // probe below is one), and a connection made during the reset is refused.
  std::string numberFile = dir_ + "/display";
  // The shell opens descriptor 3 on the number file, and exec then replaces it, so process_ is the
  // server itself and not a shell in front of it.
  process_ = SpawnOwned({"/bin/sh", "-c", "exec Xvfb -displayfd 3 -nolisten tcp -noreset -screen 0 1024x768x24 3>'" +
                                               numberFile + "'"},
                         dir_ + "/xvfb.log");
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::string number;
  while (std::chrono::steady_clock::now() < deadline && process_->is_running()) {
    number = ReadFile(numberFile);
    // The newline marks a complete number: a read in mid-write could see "1" of "12".
    if (!number.empty() && number.back() == '\n') break;
    process_->wait_for_exit(50);  // not written yet
  }
  while (!number.empty() && (number.back() == '\n' || number.back() == ' ')) number.pop_back();
  if (number.empty()) {
    std::string log = ReadFile(dir_ + "/xvfb.log");
    StopOwned(*process_);
    throw std::runtime_error("Xvfb did not start: " + log);
  }
  display_ = ":" + number;
  // A DISPLAY that is set but empty differs from an unset one, hence the flag beside the saved
  // text.
  if (const char* d = std::getenv("DISPLAY")) {
    had_display_ = true;
    saved_display_ = d;
  }
  ::setenv("DISPLAY", display_.c_str(), 1);
  if (Display* d = XOpenDisplay(display_.c_str())) {
    XCloseDisplay(d);
  } else {
    throw std::runtime_error("Xvfb on " + display_ + " does not accept connections");
  }
}

Xvfb::~Xvfb() {
  if (had_display_) ::setenv("DISPLAY", saved_display_.c_str(), 1);
  else ::unsetenv("DISPLAY");
  if (process_) StopOwned(*process_, 10000);
  // With an error code remove_all does not throw on a file it cannot delete, which in a destructor
  // would end the test program.
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

NoDisplay::NoDisplay() {
  if (const char* d = std::getenv("DISPLAY")) {
    had_ = true;
    saved_ = d;
  }
  ::unsetenv("DISPLAY");
}

NoDisplay::~NoDisplay() {
  if (had_) ::setenv("DISPLAY", saved_.c_str(), 1);
}

}  // namespace lwtest
