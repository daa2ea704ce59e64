// Keys, windows and the clipboard on a private Xvfb, checked by real X
// clients: a window of this test that records the key events it receives,
// and xclip reading (and taking) the CLIPBOARD selection.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "legacy/execute_native.h"
#include "platform/clipboard.h"
#include "platform/x11_input.h"
#include "support/legacy_home.h"
#include "support/xvfb.h"

namespace {

constexpr int kWaitMs = 10000;

// "timeout" keeps a broken selection owner from hanging the test.
std::string RunTool(const std::string& command) {
  std::string out;
  FILE* p = ::popen(("timeout 10 " + command).c_str(), "r");
  if (!p) return "<popen failed>";
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  ::pclose(p);
  return out;
}

struct KeyRecord {
  bool press;
  KeySym sym;
  std::string text;  // what the key types with the state it arrived with
  bool operator==(const KeyRecord&) const = default;
  friend void PrintTo(const KeyRecord& k, std::ostream* os) {
    *os << (k.press ? "press " : "release ") << XKeysymToString(k.sym) << " \"" << k.text << "\"";
  }
};

// A mapped top-level window of this process that records key events.
class KeyRecorder {
 public:
  KeyRecorder() : d(XOpenDisplay(nullptr)) {
    if (!d) throw std::runtime_error("KeyRecorder: no display");
    window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 200, 100, 0, 0, 0);
    unsigned long pid = static_cast<unsigned long>(::getpid());
    XChangeProperty(d, window, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&pid), 1);
    XSelectInput(d, window, KeyPressMask | KeyReleaseMask | StructureNotifyMask);
    XMapWindow(d, window);
    XFlush(d);
    if (!wait_for([&](XEvent& e) { return e.type == MapNotify; }, 1))
      throw std::runtime_error("KeyRecorder: window not mapped");
  }
  ~KeyRecorder() { XCloseDisplay(d); }

  // Collects key events until `count` have arrived or the time-out passed.
  std::vector<KeyRecord> keys(size_t count) {
    wait_for([&](XEvent& e) {
      if (e.type == KeyPress || e.type == KeyRelease) {
        char buf[8] = {};
        KeySym sym = 0;
        int n = XLookupString(&e.xkey, buf, sizeof buf, &sym, nullptr);
        keys_.push_back({e.type == KeyPress, XLookupKeysym(&e.xkey, 0), std::string(buf, n > 0 ? n : 0)});
      }
      return false;
    }, count);
    return keys_;
  }

  Display* d;
  Window window;

 private:
  template <class F>
  bool wait_for(F match, size_t count) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    bool matched = false;
    while (!matched && keys_.size() < count) {
      while (XPending(d) && !matched) {
        XEvent e;
        XNextEvent(d, &e);
        matched = match(e);
      }
      if (matched || keys_.size() >= count) break;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd fd{ConnectionNumber(d), POLLIN, 0};
      ::poll(&fd, 1, static_cast<int>(left.count()));
    }
    return matched || keys_.size() >= count;
  }
  std::vector<KeyRecord> keys_;
};

class DesktopInputTest : public ::testing::Test {
 protected:
  lwtest::Xvfb xvfb;  // fails the test when Xvfb cannot start
  lwtest::LegacyHome legacy;
};

TEST_F(DesktopInputTest, KeyCommandsTypeIntoTheFocusedWindow) {
  KeyRecorder recorder;
  const uint64_t found = lw::FindWindowOfPid(::getpid());
  ASSERT_EQ(found, recorder.window);
  EXPECT_TRUE(lw::WindowExists(found));
  ASSERT_TRUE(lw::ActivateWindow(found));

  ExecuteNative(legacy.host(), "execScript009=1");
  ExecuteNative(legacy.host(), "execScript011=1");
  ExecuteNative(legacy.host(), "execScript012=1");
  EXPECT_EQ(legacy.memo_lines(), std::vector<std::string>{"Memo1"});
  auto keys = recorder.keys(8);
  EXPECT_EQ(keys, (std::vector<KeyRecord>{{true, XK_Shift_L, ""},
                                          {true, XK_u, "U"},
                                          {false, XK_u, "U"},
                                          {false, XK_Shift_L, ""},
                                          {true, XK_KP_Decimal, "."},
                                          {false, XK_KP_Decimal, "."},
                                          {true, XK_BackSpace, "\b"},
                                          {false, XK_BackSpace, "\b"}}));
}

TEST_F(DesktopInputTest, WindowSearchIgnoresOtherProcessesAndGoneWindows) {
  EXPECT_EQ(lw::FindWindowOfPid(::getpid()), 0u);
  EXPECT_FALSE(lw::WindowExists(0x7fffff0));
  EXPECT_FALSE(lw::ActivateWindow(0x7fffff0));
}

TEST_F(DesktopInputTest, ClipboardCommandServesTheTextToOtherClients) {
  ExecuteNative(legacy.host(), "Clipboard1SetText=a[br]b<br>c \xE6\x97\xA5\xC3\xA9");
  EXPECT_EQ(legacy.memo_lines(), std::vector<std::string>{"Memo1"});
  EXPECT_TRUE(legacy.logged("ExecuteNative - Clipboard1SetText=a\r\nb<br>c \xE6\x97\xA5\xC3\xA9"));
  const std::string expected = "a\r\nb<br>c \xE6\x97\xA5\xC3\xA9";
  EXPECT_EQ(RunTool("xclip -o -selection clipboard"), expected);
  EXPECT_EQ(RunTool("xclip -o -selection clipboard -t UTF8_STRING"), expected);
  EXPECT_EQ(RunTool("xclip -o -selection clipboard -t STRING"), "a\r\nb<br>c ?\xE9");
  EXPECT_EQ(RunTool("xclip -o -selection clipboard -t TARGETS"), "TARGETS\nUTF8_STRING\nTEXT\nSTRING\n");
  EXPECT_EQ(lw::GetClipboardText(), expected);

  // A later text replaces the first; another owner replaces ours.
  ExecuteNative(legacy.host(), "Clipboard1SetText=second");
  EXPECT_EQ(RunTool("xclip -o -selection clipboard"), "second");
  // xclip serves the selection from a copy of itself in the background
  // (its output goes elsewhere, or that copy would hold our pipe open) and
  // takes the selection a moment after the command returns.
  RunTool("sh -c 'printf foreign | xclip -i -selection clipboard >/dev/null 2>&1'");
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
  std::optional<std::string> now;
  while ((now = lw::GetClipboardText()) != "foreign" && std::chrono::steady_clock::now() < deadline)
    ::usleep(20000);
  EXPECT_EQ(now, "foreign");
  ExecuteNative(legacy.host(), "Clipboard1SetText=third");
  EXPECT_EQ(RunTool("xclip -o -selection clipboard"), "third");
}

TEST(ClipboardWithoutDisplayTest, ReadingGivesNothing) {
  lwtest::LegacyHome legacy;
  lwtest::NoDisplay none;
  EXPECT_FALSE(lw::GetClipboardText(500).has_value());
  EXPECT_FALSE(lw::SetClipboardText("x"));
  EXPECT_EQ(lw::FindWindowOfPid(::getpid()), 0u);
}

}  // namespace
