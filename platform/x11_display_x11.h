#pragma once
// Shared by the X11 sources of platform/ only (never include it elsewhere):
// opening a display connection with a log line when there is none, and
// trapping protocol errors instead of Xlib's default of ending the process.
#include <X11/Xlib.h>

#include <memory>
#include <string>

namespace lw::x11 {

struct DisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// A connection to $DISPLAY, or null after logging "X11: <action> failed: ...".
DisplayPtr OpenDisplay(const std::string& action);

// Counts protocol errors raised on this thread while it lives.
class ErrorTrap {
 public:
  explicit ErrorTrap(Display* d);
  ~ErrorTrap();
  // Syncs with the server, then true when an error arrived since construction.
  bool failed();
  int error_code() const;
 private:
  Display* display_;
  int saved_;
};

}  // namespace lw::x11
