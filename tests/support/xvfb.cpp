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
  buf.push_back('\0');
  if (!::mkdtemp(buf.data())) throw std::runtime_error("Xvfb: mkdtemp failed");
  m_dir = buf.data();
  // -displayfd makes Xvfb pick a free display itself and write its number.
  // -noreset: by default the server resets when its last client leaves (the
  // probe below is one), and a connection made during the reset is refused.
  std::string numberFile = m_dir + "/display";
  m_process = SpawnOwned({"/bin/sh", "-c", "exec Xvfb -displayfd 3 -nolisten tcp -noreset -screen 0 1024x768x24 3>'" +
                                               numberFile + "'"},
                         m_dir + "/xvfb.log");
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::string number;
  while (std::chrono::steady_clock::now() < deadline && m_process->is_running()) {
    number = ReadFile(numberFile);
    if (!number.empty() && number.back() == '\n') break;
    m_process->wait_for_exit(50);  // not written yet
  }
  while (!number.empty() && (number.back() == '\n' || number.back() == ' ')) number.pop_back();
  if (number.empty()) {
    std::string log = ReadFile(m_dir + "/xvfb.log");
    StopOwned(*m_process);
    throw std::runtime_error("Xvfb did not start: " + log);
  }
  m_display = ":" + number;
  if (const char* d = std::getenv("DISPLAY")) {
    m_had_display = true;
    m_saved_display = d;
  }
  ::setenv("DISPLAY", m_display.c_str(), 1);
  if (Display* d = XOpenDisplay(m_display.c_str())) {
    XCloseDisplay(d);
  } else {
    throw std::runtime_error("Xvfb on " + m_display + " does not accept connections");
  }
}

Xvfb::~Xvfb() {
  if (m_had_display) ::setenv("DISPLAY", m_saved_display.c_str(), 1);
  else ::unsetenv("DISPLAY");
  if (m_process) StopOwned(*m_process, 10000);
  std::error_code ec;
  fs::remove_all(m_dir, ec);
}

NoDisplay::NoDisplay() {
  if (const char* d = std::getenv("DISPLAY")) {
    m_had = true;
    m_saved = d;
  }
  ::unsetenv("DISPLAY");
}

NoDisplay::~NoDisplay() {
  if (m_had) ::setenv("DISPLAY", m_saved.c_str(), 1);
}

}  // namespace lwtest
