/*
 * Finds the window of the browser process, activates it and only then sends F12 down and up,
 * because SendKey is given no window; a std::exception on the way ends in the log.
 */
#include "bridge/show_devtools.h"

#include <cstdlib>
#include <exception>
#include <string>

#include "base/log.h"
#include "platform/x11_input.h"

void ShowDevTools(int browserPid) {
  WriteLog("ShowDevTools(F12)");
  try {
    if (browserPid == 0) return;
    // A headless browser has no window to press keys in.
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) return;
    const uint64_t window = lw::FindWindowOfPid(browserPid);
    if (window == 0) return;
    if (!lw::WindowExists(window)) {
      WriteLog("ShowDevTools - hChromeWnd is invalid");
      return;
    }
    lw::ActivateWindow(window);
    int sent = 0;
    // Press and release are counted apart, so 2 in the log means both calls succeeded.
    if (lw::SendKey(lw::InputKey::F12, true)) ++sent;
    if (lw::SendKey(lw::InputKey::F12, false)) ++sent;
    WriteLog("ShowDevTools - SendInput sent=" + std::to_string(sent));
  } catch (const std::exception& e) {
    WriteLog(std::string("ShowDevTools EX: ") + e.what());
  }
}
