#include "base/log.h"

#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "base/log_redaction.h"

namespace {

// The log is the one sink for the lines of every thread (the window thread,
// the CDP reader, the endpoint's and the queue worker's threads, the signal
// thread) and still takes lines while the process ends, after the locals of
// main are gone. Like a platform seam it is therefore one object of the
// process: made on first use and never destroyed, so a late line finds it.
class LogSink {
 public:
  static LogSink& process() {
    static LogSink* const sink = new LogSink;
    return *sink;
  }

  std::atomic<int> save_log{0};          // [Browser] SaveLog
  std::atomic<LogEcho> echo{nullptr};    // set once at start-up
  std::atomic<bool> echo_shown{false};   // set with echo

  // Replaces the file; false when none could be opened.
  bool open(int fd) {
    std::lock_guard<std::mutex> g(lock_);
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
    return fd >= 0;
  }

  bool is_open() {
    std::lock_guard<std::mutex> g(lock_);
    return fd_ >= 0;
  }

  // One entry, whole, whatever other threads write meanwhile.
  void append(const std::string& entry) {
    std::lock_guard<std::mutex> g(lock_);
    if (fd_ < 0) return;
    const char* p = entry.data();
    size_t left = entry.size();
    while (left > 0) {
      const ssize_t n = ::write(fd_, p, left);
      if (n <= 0) return;  // a full disk loses the entry, never the caller
      p += n;
      left -= static_cast<size_t>(n);
    }
  }

 private:
  LogSink() = default;
  std::mutex lock_;  // keeps each entry whole across threads
  int fd_ = -1;      // guarded by lock_; open for the whole run
};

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
  char buf[64];  // room for any int the calendar fields could hold
  std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d:%03d", t.tm.tm_year + 1900, t.tm.tm_mon + 1,
                t.tm.tm_mday, t.tm.tm_hour, t.tm.tm_min, t.tm.tm_sec, t.ms);
  return buf;
}

std::string LogExcerpt(std::string_view text) {
  if (text.size() <= kLogExcerptBytes) return std::string(text);
  const std::string tail = "... (" + std::to_string(text.size()) + " bytes)";
  std::size_t cut = kLogExcerptBytes;
  const std::size_t reach = lw::HiddenSpellingReach();
  if (reach == 0) {
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return std::string(text.substr(0, cut)) + tail;
  }
  // A hidden value cut in two would be found by neither half: masked first,
  // as far past the cut as a value can reach, then cut.
  const std::string masked = lw::Redacted(text.substr(0, kLogExcerptBytes + reach));
  if (masked.size() <= cut) return masked + tail;
  while (cut > 0 && (static_cast<unsigned char>(masked[cut]) & 0xC0) == 0x80) --cut;
  // Nor is a note cut in two: it is kept whole.
  const std::size_t open = masked.rfind('<', cut);
  const std::size_t close = open == std::string::npos ? open : masked.find('>', open);
  if (close != std::string::npos && close >= cut && close - open > 7 && masked.compare(close - 6, 6, " chars") == 0)
    cut = close + 1;
  return masked.substr(0, cut) + tail;
}

bool OpenDailyLogFile(const std::string& logDir) {
  const LocalTime t = NowLocal();
  char name[48];  // likewise
  std::snprintf(name, sizeof name, "%04d%02d%02d.txt", t.tm.tm_year + 1900, t.tm.tm_mon + 1, t.tm.tm_mday);
  // O_APPEND makes each write land at the current end even when another
  // process appends to the same file.
  return LogSink::process().open(::open((logDir + name).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
}

bool DailyLogFileOpen() { return LogSink::process().is_open(); }

void WriteLog(const std::string& msg) {
  try {
    LogSink& sink = LogSink::process();
    if (const LogEcho echo = sink.echo.load()) echo(msg);
    if (sink.save_log == 0) return;
    const std::string shown = lw::Redacted(msg);
    std::string entry = LogTimeStamp();
    entry.reserve(entry.size() + shown.size() + 3);
    entry += ' ';
    entry += shown;
    entry += "\r\n";
    sink.append(entry);
  } catch (...) {
    // Every layer logs, from catch blocks and destructors too: a line that
    // cannot be built or written must not become a failure of its own.
  }
}

void SetLogEcho(LogEcho echo, bool shown) {
  LogSink& sink = LogSink::process();
  sink.echo.store(echo);
  sink.echo_shown.store(echo != nullptr && shown);
}

void SetSaveLog(int saveLog) { LogSink::process().save_log = saveLog; }

bool SaveLogOn() { return LogSink::process().save_log != 0; }

bool LogLineWanted() {
  const LogSink& sink = LogSink::process();
  return sink.save_log != 0 || sink.echo_shown.load(std::memory_order_relaxed);
}
