#pragma once
// Synthesised keystrokes and window activation on the X display named by
// DISPLAY. Keys go to whatever window has the input focus, as a user's
// would. Without a display every call returns false (or 0) after one log
// line saying why. Window thread.
#include <cstdint>

namespace lw {

enum class InputKey { Shift, U, KeypadDecimal, Backspace, F12 };

// One key press (down) or release (up) through the XTest extension.
bool SendKey(InputKey key, bool down);

// The first viewable top-level window whose _NET_WM_PID is `pid` and that
// is not a transient of another window; 0 when there is none.
uint64_t FindWindowOfPid(int pid);
bool WindowExists(uint64_t window);

// Raises the window and gives it the input focus: through the window
// manager (_NET_ACTIVE_WINDOW) when one runs, directly otherwise.
bool ActivateWindow(uint64_t window);

}  // namespace lw
