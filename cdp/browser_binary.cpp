/*
 * Decides how the browser gets started: BrowserBinary reads the given file and, if
 * LauncherScriptBinary recognises its text, swaps in the binary behind it, otherwise keeps the
 * path it was given. SharedMemoryTooSmall is an independent check of /dev/shm.
 */
#include "cdp/browser_binary.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <sstream>

#include "base/utf_text.h"

namespace {

// The launcher only falls back below this much free /dev/shm.
constexpr unsigned long long kLauncherShmLimit = 4080218931ULL;

// The value of a plain `NAME=value` assignment line, "" when absent.
std::string Assignment(std::string_view text, std::string_view name) {
  for (const std::string& raw : SplitLines(text)) {
    const std::string_view line = TrimControl(raw);
    if (line.size() > name.size() && line.starts_with(name) && line[name.size()] == '=')
      return std::string(line.substr(name.size() + 1));
  }
  return "";
}

// The name becomes part of a path, so a '/', "." or ".." must not get through.
bool IsPlainName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.')) return false;
  return name != "." && name != "..";
}

}  // namespace

std::string LauncherScriptBinary(std::string_view scriptText) {
  if (!scriptText.starts_with("#!")) return "";
  const std::string app = Assignment(scriptText, "APPNAME");
  // Compared with the text as written, $APPNAME unexpanded; a quoted value does not match.
  if (!IsPlainName(app) || Assignment(scriptText, "LIBDIR") != "/usr/lib/$APPNAME") return "";
  return "/usr/lib/" + app + "/" + app;
}

std::string BrowserBinary(const std::string& exe) {
  std::ifstream in(exe, std::ios::binary);
  if (!in) return exe;
  char head[2] = {};
  if (!in.read(head, 2) || head[0] != '#' || head[1] != '!') return exe;
  std::ostringstream text;
  // The first two bytes are already consumed, so they are put back for the "#!" test.
  text << "#!" << in.rdbuf();
  const std::string binary = LauncherScriptBinary(text.str());
  return !binary.empty() && ::access(binary.c_str(), X_OK) == 0 ? binary : exe;
}

bool SharedMemoryTooSmall() {
  struct statvfs fs {};
  // When the free space cannot be read, it counts as sufficient.
  if (::statvfs("/dev/shm", &fs) != 0) return false;
  return static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize < kLauncherShmLimit;
}
