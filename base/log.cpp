#include "base/log.h"

#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "base/log_redaction.h"

std::atomic<int> g_SaveLog{0};

namespace {

// The log is the process's one sink for lines from every thread, so its
// state is process-wide by nature: one file, one lock, one echo.
std::mutex g_logLock;   // keeps each entry whole across threads
int g_logFd = -1;       // guarded by g_logLock; open for the whole run
std::atomic<LogEcho> g_echo{nullptr};  // set once at start-up
std::atomic<bool> g_echoShown{false};  // set with g_echo

struct LocalTime {
  struct tm tm;
  int ms;
};

LocalTime NowLocal() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  LocalTime t{};
  localtime_r(&tv.tv_sec, &t.tm);
  t.ms = static_cast<int>(tv.tv_usec / 1000);
  return t;
}

}  // namespace

std::string LogTimeStamp() {
  const LocalTime t = NowLocal();
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d:%03d", t.tm.tm_year + 1900, t.tm.tm_mon + 1,
                t.tm.tm_mday, t.tm.tm_hour, t.tm.tm_min, t.tm.tm_sec, t.ms);
  return buf;
}

std::string LogExcerpt(std::string_view text) {
  if (text.size() <= kLogExcerptBytes) return std::string(text);
  std::size_t cut = kLogExcerptBytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut)) + "... (" + std::to_string(text.size()) + " bytes)";
}

bool OpenDailyLogFile(const std::string& logDir) {
  const LocalTime t = NowLocal();
  char name[16];
  std::snprintf(name, sizeof name, "%04d%02d%02d.txt", t.tm.tm_year + 1900, t.tm.tm_mon + 1, t.tm.tm_mday);
  // O_APPEND makes each write land at the current end even when another
  // process appends to the same file.
  const int fd = ::open((logDir + name).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  std::lock_guard<std::mutex> g(g_logLock);
  if (g_logFd >= 0) ::close(g_logFd);
  g_logFd = fd;
  return fd >= 0;
}

void WriteLog(const std::string& msg) {
  try {
    if (const LogEcho echo = g_echo.load()) echo(msg);
    if (g_SaveLog == 0) return;
    const std::string shown = lw::Redacted(msg);
    std::string entry = LogTimeStamp();
    entry.reserve(entry.size() + shown.size() + 3);
    entry += ' ';
    entry += shown;
    entry += "\r\n";
    std::lock_guard<std::mutex> g(g_logLock);
    if (g_logFd < 0) return;
    const char* p = entry.data();
    size_t left = entry.size();
    while (left > 0) {
      const ssize_t n = ::write(g_logFd, p, left);
      if (n <= 0) return;  // a full disk loses the entry, never the caller
      p += n;
      left -= static_cast<size_t>(n);
    }
  } catch (...) {
  }
}

void SetLogEcho(LogEcho echo, bool shown) {
  g_echo.store(echo);
  g_echoShown.store(echo != nullptr && shown);
}

bool LogLineWanted() { return g_SaveLog != 0 || g_echoShown.load(std::memory_order_relaxed); }
