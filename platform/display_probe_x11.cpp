/*
 * Probes the display by a trial open, keeping no result.
 */
#include "platform/display_probe.h"

#include <cstdlib>

#include "platform/x11_display_x11.h"

namespace lw {

std::string DisplayProblem() {
  const char* name = std::getenv("DISPLAY");
  // A set but empty DISPLAY counts as unset.
  if (!name || !*name) return "";
  if (x11::OpenDisplay("browser start")) return "";
  return std::string("cannot open display ") + name;
}

}  // namespace lw
