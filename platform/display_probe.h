#pragma once
// Whether the X display named by $DISPLAY can be opened. A browser started
// with a display it cannot reach exits at once, and the host should say why.
#include <string>

namespace lw {
// Empty when DISPLAY is unset (nothing to reach) or the display opens;
// otherwise the reason, such as "cannot open display :77".
std::string DisplayProblem();
}  // namespace lw
