#include "platform/x11_display_x11.h"

#include <cstdlib>
#include <mutex>

#include "base/log.h"

namespace lw::x11 {
namespace {

// Xlib's error handler is a plain function with no user data, and each
// thread works on a display of its own: the error it reports can only be
// kept per thread.
thread_local int t_last_error = 0;

// The default handler prints and ends the process on a harmless BadWindow
// (a window that closed between two calls); record the code instead.
int RecordError(Display*, XErrorEvent* e) {
  t_last_error = e->error_code;
  return 0;
}

// A display that goes away (its server ended) must not end the host:
// log it and let the calls on that connection fail from then on.
int LogLostConnection(Display*) {
  WriteLog("X11: the display connection was lost");
  return 0;
}
void KeepRunning(Display*, void*) {}

// Xlib's handlers and thread support belong to the process, not to a
// connection: set once, by whoever opens a display first.
void InitOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    XInitThreads();
    XSetErrorHandler(&RecordError);
    XSetIOErrorHandler(&LogLostConnection);
  });
}

}  // namespace

DisplayPtr OpenDisplay(const std::string& action) {
  InitOnce();
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) {
    WriteLog("X11: " + action + " failed: no display (DISPLAY is not set)");
    return nullptr;
  }
  Display* d = XOpenDisplay(name);
  if (!d) {
    WriteLog("X11: " + action + " failed: cannot open display " + name);
    return nullptr;
  }
  XSetIOErrorExitHandler(d, &KeepRunning, nullptr);
  return DisplayPtr(d);
}

ErrorTrap::ErrorTrap(Display* d) : display_(d), saved_(t_last_error) { t_last_error = 0; }
ErrorTrap::~ErrorTrap() { t_last_error = saved_; }

bool ErrorTrap::failed() {
  XSync(display_, False);
  return t_last_error != 0;
}

int ErrorTrap::error_code() const { return t_last_error; }

}  // namespace lw::x11
