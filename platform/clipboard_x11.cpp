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
    std::unique_lock lock(lock_);
    if (thread_.joinable() && !alive_) thread_.join();  // its display went away
    if (!thread_.joinable() && !start_locked()) return false;
    uint64_t ticket = ++requested_;
    pending_ = text;
    char byte = 1;
    if (write(wake_[1], &byte, 1) != 1) {
      WriteLog("Clipboard: cannot wake the selection owner thread");
      return false;
    }
    if (!answered_.wait_for(lock, std::chrono::milliseconds(kOwnerAnswerTimeoutMs),
                             [&] { return done_ >= ticket; })) {
      WriteLog("Clipboard: the selection owner thread did not answer");
      return false;
    }
    return last_ok_;
  }

  ~ClipboardOwner() {
    {
      std::lock_guard lock(lock_);
      stop_ = true;
    }
    if (thread_.joinable()) {
      char byte = 0;
      (void)!write(wake_[1], &byte, 1);
      thread_.join();
    }
  }

 private:
  ClipboardOwner() = default;

  bool start_locked() {
    x11::DisplayPtr d = x11::OpenDisplay("clipboard");
    if (!d) return false;
    if (wake_[0] < 0 && pipe2(wake_, O_CLOEXEC) != 0) {
      WriteLog("Clipboard: cannot create the wake pipe");
      return false;
    }
    display_ = d.release();
    lost_ = false;
    XSetIOErrorExitHandler(display_, [](Display*, void* lost) { *static_cast<bool*>(lost) = true; }, &lost_);
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
    alive_ = true;
    thread_ = std::thread([this] { run(); });
    return true;
  }

  // --- owner thread only below ---
  void run() {
    Atoms atoms(display_);
    int xfd = ConnectionNumber(display_);
    while (!lost_) {
      while (!lost_ && XPending(display_)) {
        XEvent ev;
        XNextEvent(display_, &ev);
        if (ev.type == SelectionRequest) answer(atoms, ev.xselectionrequest);
        if (ev.type == SelectionClear) served_.clear();
      }
      XFlush(display_);
      pollfd fds[2] = {{xfd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents & POLLIN) {
        char buf[64];
        (void)!read(wake_[0], buf, sizeof buf);
        std::lock_guard lock(lock_);
        if (stop_) break;
        if (done_ < requested_) take_ownership(atoms);
      }
      // A hang-up is reported by the lost-connection handler on the next read.
      if (fds[0].revents & (POLLERR | POLLHUP)) (void)XPending(display_);
    }
    if (!lost_) XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
    std::lock_guard lock(lock_);
    alive_ = false;
    done_ = requested_;  // a set() still waiting gets its answer now
    last_ok_ = false;
    answered_.notify_all();
  }

  // Called with lock_ held.
  void take_ownership(const Atoms& atoms) {
    size_t limit = static_cast<size_t>(XExtendedMaxRequestSize(display_)
                                           ? XExtendedMaxRequestSize(display_)
                                           : XMaxRequestSize(display_)) * 4 - 1024;
    if (pending_.size() > limit) {
      WriteLog("Clipboard: text of " + std::to_string(pending_.size()) +
               " bytes is larger than the display accepts in one piece");
      last_ok_ = false;
    } else {
      served_ = std::move(pending_);
      XSetSelectionOwner(display_, atoms.clipboard, window_, CurrentTime);
      last_ok_ = XGetSelectionOwner(display_, atoms.clipboard) == window_;
      if (!last_ok_) WriteLog("Clipboard: the display refused the selection ownership");
    }
    pending_.clear();
    done_ = requested_;
    answered_.notify_all();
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
    x11::ErrorTrap trap(display_);
    if (req.selection == atoms.clipboard) {
      if (req.target == atoms.targets) {
        Atom list[] = {atoms.targets, atoms.utf8, atoms.text, atoms.string};
        XChangeProperty(display_, req.requestor, prop, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(list), 4);
        reply.property = prop;
      } else if (req.target == atoms.utf8 || req.target == atoms.text) {
        XChangeProperty(display_, req.requestor, prop, atoms.utf8, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(served_.data()),
                        static_cast<int>(served_.size()));
        reply.property = prop;
      } else if (req.target == atoms.string) {
        std::string latin1 = Utf8ToLatin1(served_);
        XChangeProperty(display_, req.requestor, prop, XA_STRING, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(latin1.data()),
                        static_cast<int>(latin1.size()));
        reply.property = prop;
      }
    }
    XSendEvent(display_, req.requestor, False, 0, reinterpret_cast<XEvent*>(&reply));
    // A requestor that vanished meanwhile raises BadWindow; nothing to do.
    (void)trap.failed();
  }

  std::mutex lock_;
  std::condition_variable answered_;
  std::thread thread_;              // guarded by lock_
  int wake_[2] = {-1, -1};          // written once under lock_ before the thread starts
  std::string pending_;             // guarded by lock_
  uint64_t requested_ = 0;          // guarded by lock_
  uint64_t done_ = 0;               // guarded by lock_
  bool last_ok_ = false;            // guarded by lock_
  bool stop_ = false;               // guarded by lock_
  bool alive_ = false;              // guarded by lock_; the owner thread runs
  Display* display_ = nullptr;      // owner thread only once it runs
  Window window_ = 0;               // owner thread only once it runs
  std::string served_;              // owner thread only
  bool lost_ = false;               // owner thread only once it runs; the display went away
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
