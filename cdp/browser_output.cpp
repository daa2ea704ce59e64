#include "cdp/browser_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

std::string BrowserOutputPath(const std::string& logDir, bool saveLog) {
  if (!saveLog) return "/dev/null";
  const std::time_t now = std::time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  char name[64];
  std::snprintf(name, sizeof name, "browser-%04d%02d%02d.txt", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday);
  const std::string path = logDir + name;
  // The spawn would fail as a whole on a file it cannot open; a browser
  // without its log is better than no browser.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return "/dev/null";
  ::close(fd);
  return path;
}
