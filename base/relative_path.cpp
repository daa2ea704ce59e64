/*
 * Checks a relative name in two stages: a lexical walk over its parts refuses climbing names
 * before the disk is touched, then the joined path and the folder are both resolved through
 * symbolic links and compared. The caller gets the joined path as spelled, not the resolved one.
 */
#include "base/relative_path.h"

#include <exception>
#include <filesystem>
#include <system_error>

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
      // Checked at every part, not at the end: "../a" would finish at depth 0 yet has left the
      // folder, while "a/../b" goes 1, 0, 1 and passes.
      if (--depth < 0) return false;
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
    start = end + 1;
  }
  return true;
}

namespace {

namespace fs = std::filesystem;

// Where `path` really leads. weakly_canonical alone takes a link that
// points at nothing as a plain name, yet creating the file follows it.
fs::path RealPath(fs::path path) {
  for (int links = 0; links < 40; ++links) {
    path = fs::weakly_canonical(path);
    if (!fs::is_symlink(fs::symlink_status(path))) return path;
    const fs::path target = fs::read_symlink(path);
    // A relative target counts from the link's own folder: /h/out pointing to ../etc/new becomes
    // /h/../etc/new, which the next pass resolves to /etc/new.
    path = target.is_absolute() ? target : path.parent_path() / target;
  }
  throw fs::filesystem_error("too many levels of symbolic links", path, std::make_error_code(std::errc::too_many_symbolic_link_levels));
}

bool IsAtOrBelow(const fs::path& path, const fs::path& folder) {
  const fs::path rel = path.lexically_relative(folder);
  // Compares the whole first part, so a file named "..x" still passes; the folder itself gives "."
  // and passes too.
  return !rel.empty() && *rel.begin() != "..";
}

}  // namespace

std::optional<std::string> PathInside(const std::string& folder, std::string_view relative) {
  if (!RelativePathStaysInside(relative)) return std::nullopt;
  std::string joined = folder + std::string(relative);
  try {
    if (!IsAtOrBelow(RealPath(joined), fs::weakly_canonical(folder))) return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;  // what cannot be resolved cannot be shown to stay inside
  }
  return joined;
}
