// The CLIPBOARD selection owner and reader over Xlib.
#include "platform/clipboard.h"

#include <X11/Xatom.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/log.h"
#include "platform/x11_display_x11.h"

namespace lw {
namespace {

constexpr int kOwnerAnswerTimeoutMs = 5000;

struct Atoms {
  Atom clipboard, targets, utf8, text, string;
  explicit Atoms(Display* d)
      : clipboard(XInternAtom(d, "CLIPBOARD", False)),
        targets(XInternAtom(d, "TARGETS", False)),
        utf8(XInternAtom(d, "UTF8_STRING", False)),
        text(XInternAtom(d, "TEXT", False)),
        string(XA_STRING) {}
};

// STRING is Latin-1 by definition; characters beyond it become '?'.
std::string Utf8ToLatin1(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    if (len == 2 && i + 1 < s.size()) {
      unsigned cp = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3Fu);
      out += cp < 0x100 ? static_cast<char>(cp) : '?';
    } else {
      out += len == 1 && c < 0x80 ? static_cast<char>(c) : '?';
    }
    i += len;
  }
  return out;
}

// Owns the selection on a display connection of its own. The thread sleeps
// in poll() on the X connection and a wake pipe. One per process, like the
// selection itself: another program may paste long after the command that
// set the text has returned, so the owner outlives every caller.
class ClipboardOwner {
 public:
  static ClipboardOwner& instance() {
    static ClipboardOwner owner;
    return owner;
  }

  bool set(const std::string& text) {
    std::unique_lock lock(m_lock);
    if (m_thread.joinable() && !m_alive) m_thread.join();  // its display went away
    if (!m_thread.joinable() && !start_locked()) return false;
    uint64_t ticket = ++m_requested;
    m_pending = text;
    char byte = 1;
    if (write(m_wake[1], &byte, 1) != 1) {
      WriteLog("Clipboard: cannot wake the selection owner thread");
      return false;
    }
    if (!m_answered.wait_for(lock, std::chrono::milliseconds(kOwnerAnswerTimeoutMs),
                             [&] { return m_done >= ticket; })) {
      WriteLog("Clipboard: the selection owner thread did not answer");
      return false;
    }
    return m_last_ok;
  }

  ~ClipboardOwner() {
    {
      std::lock_guard lock(m_lock);
      m_stop = true;
    }
    if (m_thread.joinable()) {
      char byte = 0;
      (void)!write(m_wake[1], &byte, 1);
      m_thread.join();
    }
  }

 private:
  ClipboardOwner() = default;

  bool start_locked() {
    x11::DisplayPtr d = x11::OpenDisplay("clipboard");
    if (!d) return false;
    if (m_wake[0] < 0 && pipe2(m_wake, O_CLOEXEC) != 0) {
      WriteLog("Clipboard: cannot create the wake pipe");
      return false;
    }
    m_display = d.release();
    m_lost = false;
    XSetIOErrorExitHandler(m_display, [](Display*, void* lost) { *static_cast<bool*>(lost) = true; }, &m_lost);
    m_window = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, 1, 1, 0, 0, 0);
    m_alive = true;
    m_thread = std::thread([this] { run(); });
    return true;
  }

  // --- owner thread only below ---
  void run() {
    Atoms atoms(m_display);
    int xfd = ConnectionNumber(m_display);
    while (!m_lost) {
      while (!m_lost && XPending(m_display)) {
        XEvent ev;
        XNextEvent(m_display, &ev);
        if (ev.type == SelectionRequest) answer(atoms, ev.xselectionrequest);
        if (ev.type == SelectionClear) m_served.clear();
      }
      XFlush(m_display);
      pollfd fds[2] = {{xfd, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents & POLLIN) {
        char buf[64];
        (void)!read(m_wake[0], buf, sizeof buf);
        std::lock_guard lock(m_lock);
        if (m_stop) break;
        if (m_done < m_requested) take_ownership(atoms);
      }
      // A hang-up is reported by the lost-connection handler on the next read.
      if (fds[0].revents & (POLLERR | POLLHUP)) (void)XPending(m_display);
    }
    if (!m_lost) XDestroyWindow(m_display, m_window);
    XCloseDisplay(m_display);
    std::lock_guard lock(m_lock);
    m_alive = false;
    m_done = m_requested;  // a set() still waiting gets its answer now
    m_last_ok = false;
    m_answered.notify_all();
  }

  // Called with m_lock held.
  void take_ownership(const Atoms& atoms) {
    size_t limit = static_cast<size_t>(XExtendedMaxRequestSize(m_display)
                                           ? XExtendedMaxRequestSize(m_display)
                                           : XMaxRequestSize(m_display)) * 4 - 1024;
    if (m_pending.size() > limit) {
      WriteLog("Clipboard: text of " + std::to_string(m_pending.size()) +
               " bytes is larger than the display accepts in one piece");
      m_last_ok = false;
    } else {
      m_served = std::move(m_pending);
      XSetSelectionOwner(m_display, atoms.clipboard, m_window, CurrentTime);
      m_last_ok = XGetSelectionOwner(m_display, atoms.clipboard) == m_window;
      if (!m_last_ok) WriteLog("Clipboard: the display refused the selection ownership");
    }
    m_pending.clear();
    m_done = m_requested;
    m_answered.notify_all();
  }

  void answer(const Atoms& atoms, const XSelectionRequestEvent& req) {
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.requestor = req.requestor;
    reply.selection = req.selection;
    reply.target = req.target;
    reply.time = req.time;
    reply.property = None;
    // Obsolete clients leave the property out and mean the target's name.
    Atom prop = req.property == None ? req.target : req.property;
    x11::ErrorTrap trap(m_display);
    if (req.selection == atoms.clipboard) {
      if (req.target == atoms.targets) {
        Atom list[] = {atoms.targets, atoms.utf8, atoms.text, atoms.string};
        XChangeProperty(m_display, req.requestor, prop, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(list), 4);
        reply.property = prop;
      } else if (req.target == atoms.utf8 || req.target == atoms.text) {
        XChangeProperty(m_display, req.requestor, prop, atoms.utf8, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(m_served.data()),
                        static_cast<int>(m_served.size()));
        reply.property = prop;
      } else if (req.target == atoms.string) {
        std::string latin1 = Utf8ToLatin1(m_served);
        XChangeProperty(m_display, req.requestor, prop, XA_STRING, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(latin1.data()),
                        static_cast<int>(latin1.size()));
        reply.property = prop;
      }
    }
    XSendEvent(m_display, req.requestor, False, 0, reinterpret_cast<XEvent*>(&reply));
    // A requestor that vanished meanwhile raises BadWindow; nothing to do.
    (void)trap.failed();
  }

  std::mutex m_lock;
  std::condition_variable m_answered;
  std::thread m_thread;              // guarded by m_lock
  int m_wake[2] = {-1, -1};          // written once under m_lock before the thread starts
  std::string m_pending;             // guarded by m_lock
  uint64_t m_requested = 0;          // guarded by m_lock
  uint64_t m_done = 0;               // guarded by m_lock
  bool m_last_ok = false;            // guarded by m_lock
  bool m_stop = false;               // guarded by m_lock
  bool m_alive = false;              // guarded by m_lock; the owner thread runs
  Display* m_display = nullptr;      // owner thread only once it runs
  Window m_window = 0;               // owner thread only once it runs
  std::string m_served;              // owner thread only
  bool m_lost = false;               // owner thread only once it runs; the display went away
};

}  // namespace

bool SetClipboardText(const std::string& text) { return ClipboardOwner::instance().set(text); }

std::optional<std::string> GetClipboardText(int timeout_ms) {
  x11::DisplayPtr d = x11::OpenDisplay("clipboard read");
  if (!d) return std::nullopt;
  Display* dp = d.get();
  Atoms atoms(dp);
  Window w = XCreateSimpleWindow(dp, DefaultRootWindow(dp), 0, 0, 1, 1, 0, 0, 0);
  Atom prop = XInternAtom(dp, "LW_CLIPBOARD_READ", False);
  XConvertSelection(dp, atoms.clipboard, atoms.utf8, prop, w, CurrentTime);
  XFlush(dp);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  std::optional<std::string> result;
  for (bool answered = false; !answered;) {
    while (!answered && XPending(dp)) {
      XEvent ev;
      XNextEvent(dp, &ev);
      if (ev.type != SelectionNotify || ev.xselection.requestor != w) continue;
      answered = true;
      if (ev.xselection.property == None) break;
      Atom type;
      int format;
      unsigned long count, after;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(dp, w, prop, 0, 0x7fffffff / 4, True, AnyPropertyType, &type, &format,
                             &count, &after, &data) == Success && data && format == 8 &&
          type != XInternAtom(dp, "INCR", False)) {
        result = std::string(reinterpret_cast<char*>(data), count);
      }
      if (data) XFree(data);
    }
    if (answered) break;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) {
      WriteLog("Clipboard: no answer from the selection owner in time");
      break;
    }
    pollfd fd{ConnectionNumber(dp), POLLIN, 0};
    poll(&fd, 1, static_cast<int>(left));
  }
  XDestroyWindow(dp, w);
  return result;
}

}  // namespace lw
