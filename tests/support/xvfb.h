#pragma once
// A private X server (Xvfb) for the tests of keys, windows and the
// clipboard. The constructor starts it on a free display number and sets
// DISPLAY for this process; the destructor stops it and restores DISPLAY.
// Throws std::runtime_error when Xvfb is missing or does not come up:
// such a test fails, it is never skipped.
#include <memory>
#include <string>

namespace lw {
class ChildProcess;
}

namespace lwtest {

class Xvfb {
 public:
  Xvfb();
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  const std::string& display() const { return m_display; }  // ":N"

 private:
  std::string m_dir;
  std::string m_display;
  std::string m_saved_display;
  bool m_had_display = false;
  std::shared_ptr<lw::ChildProcess> m_process;
};

// Unsets DISPLAY for its lifetime.
class NoDisplay {
 public:
  NoDisplay();
  ~NoDisplay();

 private:
  std::string m_saved;
  bool m_had = false;
};

}  // namespace lwtest
