/*
 * Walks the path once, part by part, keeping a depth that a name raises and ".." lowers.
 */
#include "steps/relative_path.h"

bool RelativePathStaysInside(std::string_view relative) {
  if (relative.empty() || relative.front() == '/') return false;
  if (relative.find('\0') != std::string_view::npos) return false;
  int depth = 0;
  std::size_t start = 0;
  while (start <= relative.size()) {
    std::size_t end = relative.find('/', start);
    if (end == std::string_view::npos) end = relative.size();
    const std::string_view part = relative.substr(start, end - start);
    if (part == "..") {
      // Tested at each part, not at the end: "a/../../b" ends at depth 0 but passes through -1.
      if (--depth < 0) return false;
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
    start = end + 1;
  }
  return true;
}
