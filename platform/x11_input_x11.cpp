// lw::SendKey and the window calls over Xlib + XTest.
#include "platform/x11_input.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <vector>

#include "base/log.h"
#include "platform/x11_display_x11.h"

namespace lw {
namespace {

// The result is a keysym, which SendKey still has to turn into a key of the current keyboard map.
// U maps to the lower-case keysym because both cases sit on one key: a capital comes from sending
// Shift down first.
KeySym KeySymOf(InputKey key) {
  switch (key) {
    case InputKey::Shift: return XK_Shift_L;
    case InputKey::U: return XK_u;
    case InputKey::KeypadDecimal: return XK_KP_Decimal;
    case InputKey::Backspace: return XK_BackSpace;
    case InputKey::F12: return XK_F12;
  }
  return NoSymbol;
}

// Leaves `out` untouched unless the window holds exactly one 32-bit CARDINAL. A missing property
// or one of another type still returns Success, so format and count have to be checked too. The
// trap covers a window that closed since it was listed.
bool ReadCardinal(Display* d, Window w, Atom prop, unsigned long& out) {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  x11::ErrorTrap trap(d);
  int rc = XGetWindowProperty(d, w, prop, 0, 1, False, XA_CARDINAL, &type, &format, &count,
                              &after, &data);
  bool ok = rc == Success && !trap.failed() && data && format == 32 && count == 1;
  // Xlib hands format 32 items over as longs, even where a long has 64 bits, so a cast to a 32-bit
  // type would be wrong.
  if (ok) out = *reinterpret_cast<unsigned long*>(data);
  if (data) XFree(data);
  return ok;
}

// Managed windows when a window manager lists them, else the root's children.
std::vector<Window> TopLevelWindows(Display* d) {
  Window root = DefaultRootWindow(d);
  std::vector<Window> out;
  Atom clientList = XInternAtom(d, "_NET_CLIENT_LIST", False);
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, root, clientList, 0, 65536, False, XA_WINDOW, &type, &format, &count,
                         &after, &data) == Success && data && format == 32 && count > 0) {
    auto* ids = reinterpret_cast<Window*>(data);
    out.assign(ids, ids + count);
  }
  if (data) XFree(data);
  // Under a window manager the root's children are often its own frames rather than the
  // applications' windows, so the tree is only asked when the list gave nothing.
  if (!out.empty()) return out;
  Window rootRet, parent;
  Window* children = nullptr;
  unsigned int n = 0;
  if (XQueryTree(d, root, &rootRet, &parent, &children, &n) && children) {
    out.assign(children, children + n);
    XFree(children);
  }
  return out;
}

// IsViewable requires the window and all its ancestors to be mapped, so a minimised window
// normally doesn't count. `attrs` is only read once the call has succeeded.
bool IsShown(Display* d, Window w) {
  XWindowAttributes attrs;
  x11::ErrorTrap trap(d);
  return XGetWindowAttributes(d, w, &attrs) && !trap.failed() && attrs.map_state == IsViewable;
}

bool IsTransient(Display* d, Window w) {
  Window owner = None;
  return XGetTransientForHint(d, w, &owner) && owner != None;
}

}  // namespace

bool SendKey(InputKey key, bool down) {
  auto d = x11::OpenDisplay("key synthesis");
  if (!d) return false;
  int event, error, major, minor;
  if (!XTestQueryExtension(d.get(), &event, &error, &major, &minor)) {
    WriteLog("X11: key synthesis failed: the display has no XTEST extension");
    return false;
  }
  KeyCode code = XKeysymToKeycode(d.get(), KeySymOf(key));
  // Keycode 0 is Xlib's answer for a keysym that no key produces.
  if (code == 0) {
    WriteLog("X11: key synthesis failed: the keyboard map has no key for keysym " +
             std::to_string(KeySymOf(key)));
    return false;
  }
  x11::ErrorTrap trap(d.get());
  // The last argument is a delay in milliseconds; CurrentTime is 0, so the server acts at once.
  XTestFakeKeyEvent(d.get(), code, down ? True : False, CurrentTime);
  // Requests are buffered and errors come back later; the sync inside failed() makes sure the
  // server has handled the event before its result is read.
  if (trap.failed()) {
    WriteLog("X11: key synthesis failed: X error " + std::to_string(trap.error_code()));
    return false;
  }
  return true;
}

uint64_t FindWindowOfPid(int pid) {
  auto d = x11::OpenDisplay("window search");
  if (!d) return 0;
  Atom pidAtom = XInternAtom(d.get(), "_NET_WM_PID", False);
  for (Window w : TopLevelWindows(d.get())) {
    unsigned long value = 0;
    if (!ReadCardinal(d.get(), w, pidAtom, value) || value != static_cast<unsigned long>(pid)) continue;
    if (IsShown(d.get(), w) && !IsTransient(d.get(), w)) return w;
  }
  return 0;
}

bool WindowExists(uint64_t window) {
  // Zero is FindWindowOfPid's "none", answered here without opening a display or logging.
  if (window == 0) return false;
  auto d = x11::OpenDisplay("window check");
  if (!d) return false;
  XWindowAttributes attrs;
  x11::ErrorTrap trap(d.get());
  return XGetWindowAttributes(d.get(), window, &attrs) && !trap.failed();
}

bool ActivateWindow(uint64_t window) {
  auto d = x11::OpenDisplay("window activation");
  if (!d) return false;
  Display* dp = d.get();
  Window root = DefaultRootWindow(dp);
  x11::ErrorTrap trap(dp);
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = window;
  ev.xclient.message_type = XInternAtom(dp, "_NET_ACTIVE_WINDOW", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = 1;  // source: an application
  ev.xclient.data.l[1] = CurrentTime;
  // Window managers listen on the root with these masks, so the message goes there and names its
  // target in the event itself.
  XSendEvent(dp, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
  // Without a window manager nobody acts on the message; the focus must be
  // set directly or synthesised keys go elsewhere.
  XRaiseWindow(dp, window);
  // The server refuses focus for a window that isn't viewable, and that error makes the call
  // return false.
  XSetInputFocus(dp, window, RevertToParent, CurrentTime);
  // One check covers every request above, and the code logged is the last one recorded. For a
  // closed window that is BadWindow, 3.
  if (trap.failed()) {
    WriteLog("X11: window activation failed: X error " + std::to_string(trap.error_code()));
    return false;
  }
  return true;
}

}  // namespace lw
