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

  const std::string& display() const { return display_; }  // ":N"

 private:
  std::string dir_;
  std::string display_;
  std::string saved_display_;
  bool had_display_ = false;
  std::shared_ptr<lw::ChildProcess> process_;
};

// Unsets DISPLAY for its lifetime.
class NoDisplay {
 public:
  NoDisplay();
  ~NoDisplay();

 private:
  std::string saved_;
  bool had_ = false;
};

}  // namespace lwtest
