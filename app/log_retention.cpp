/*
 * Deletes old logs, run records and run folders, judging age by the date in the name and not by
 * file times. RemoveExpiredLogFiles calls RemoveExpiredLogs, which works out the limit and walks
 * the log folder for files and runs/ for folders; RemoveIfExpired asks LogNameTime about each
 * entry. A name that does not parse yields nullopt and its entry stays. One RetentionResult
 * gathers the counts across both walks, and a failed removal does not stop them.
 */
#include "app/log_retention.h"

#include <ctime>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "base/log.h"
#include "base/text_file.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

// The number in `text` when it is exactly `digits` ASCII digits.
std::optional<int> Digits(std::string_view text, std::size_t digits) {
  if (text.size() != digits) return std::nullopt;
  int value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// "20261216" (and "-015432-123" when `clock`) as a local time; nullopt
// for text that is not such a date.
std::optional<Clock::time_point> LocalTimeOf(std::string_view date, std::string_view clock) {
  // `date` needs at least six characters, or substr throws; the callers pass eight. The day takes
  // all that is left, so a longer text fails the two-digit check.
  const auto year = Digits(date.substr(0, 4), 4), month = Digits(date.substr(4, 2), 2),
             day = Digits(date.substr(6), 2);
  if (!year || !month || !day || *month < 1 || *month > 12 || *day < 1 || *day > 31) return std::nullopt;
  std::tm tm{};
  tm.tm_year = *year - 1900;
  tm.tm_mon = *month - 1;
  tm.tm_mday = *day;
  // -1 lets mktime find out whether summer time applied; 0 would put summer dates an hour off.
  tm.tm_isdst = -1;
  int ms = 0;
  if (!clock.empty()) {
    if (clock.size() != 11 || clock[0] != '-' || clock[7] != '-') return std::nullopt;
    const auto hms = Digits(clock.substr(1, 6), 6), milli = Digits(clock.substr(8), 3);
    // The six digits are taken apart by division: "015432" reads as 15432, giving hour 1, minute
    // 54, second 32. Second 60 is let through for a leap second.
    if (!hms || !milli || *hms / 10000 > 23 || *hms / 100 % 100 > 59 || *hms % 100 > 60) return std::nullopt;
    tm.tm_hour = *hms / 10000;
    tm.tm_min = *hms / 100 % 100;
    tm.tm_sec = *hms % 100;
    ms = *milli;
  }
  const std::time_t t = std::mktime(&tm);
  if (t == static_cast<std::time_t>(-1)) return std::nullopt;
  return Clock::from_time_t(t) + std::chrono::milliseconds(ms);
}

// "20261216-015432-123" or "20261216-015432-123-job-17".
std::optional<Clock::time_point> RunNameTime(std::string_view name) {
  // 19 characters are the 8 of the date and the 11 of "-015432-123"; whatever follows must be the
  // job suffix.
  if (name.size() < 19) return std::nullopt;
  const std::string_view job = name.substr(19);
  if (!job.empty() &&
      (!job.starts_with("-job-") || job.size() <= 5 || job.size() > 5 + 19 || !Digits(job.substr(5), job.size() - 5)))
    return std::nullopt;
  return LocalTimeOf(name.substr(0, 8), name.substr(8, 11));
}

// A daily file stands for everything written that day: it goes once the
// whole day lies beyond the limit.
std::optional<Clock::time_point> DayEnd(std::string_view date) {
  // "20261216" gives midnight at the start of 16 December, and the result lies 24 hours later.
  const std::optional<Clock::time_point> start = LocalTimeOf(date, "");
  if (!start) return std::nullopt;
  return *start + std::chrono::hours(24);
}

void RemoveIfExpired(const fs::directory_entry& entry, bool runFolder, Clock::time_point limit,
                     RetentionResult& result) {
  std::error_code ec;
  // symlink_status does not follow links, so a link is neither a folder nor a regular file here
  // and is left alone.
  const fs::file_status status = entry.symlink_status(ec);
  if (ec || !(runFolder ? fs::is_directory(status) : fs::is_regular_file(status))) return;
  const std::optional<Clock::time_point> time = LogNameTime(entry.path().filename().string(), runFolder);
  // A time exactly at the limit is kept.
  if (!time || *time >= limit) return;
  if (runFolder) fs::remove_all(entry.path(), ec);
  else fs::remove(entry.path(), ec);
  if (!ec) {
    ++result.removed;
    return;
  }
  // The old count is tested before it goes up, so only the first failure sets first_error.
  if (result.failed++ == 0) result.first_error = entry.path().string() + ": " + ec.message();
}

void RemoveExpiredIn(const std::string& folder, bool runFolders, Clock::time_point limit, RetentionResult& result) {
  std::error_code ec;
  // A folder that is missing or cannot be read ends the loop quietly and counts as no failure.
  // increment(ec) is used because ++ would throw.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    RemoveIfExpired(*it, runFolders, limit, result);
}

}  // namespace

std::optional<Clock::time_point> LogNameTime(const std::string& name, bool runFolder) {
  const std::string_view n = name;
  if (runFolder) return RunNameTime(n);
  if (n.size() == 12 && n.ends_with(".txt")) return DayEnd(n.substr(0, 8));
  if (n.size() == 20 && n.starts_with("browser-") && n.ends_with(".txt")) return DayEnd(n.substr(8, 8));
  // 9 is the length of "run-" plus ".json". The two cannot overlap, so a name that passes both
  // tests has at least 9 characters and the subtraction does not wrap.
  if (n.starts_with("run-") && n.ends_with(".json")) return RunNameTime(n.substr(4, n.size() - 9));
  return std::nullopt;
}

RetentionResult RemoveExpiredLogs(const std::string& logDir, int keepDays, Clock::time_point now) {
  RetentionResult result;
  // Past a century nothing the host wrote can be that old (and the limit
  // would not fit the clock's range).
  if (keepDays < 1 || keepDays > kLongestKeepDays) return result;
  // With `now` at noon on 31 December and 14 days, the limit is noon on the 17th: the daily file
  // of the 16th ended at midnight before it and goes, that of the 17th stays.
  const Clock::time_point limit = now - std::chrono::hours(24) * keepDays;
  RemoveExpiredIn(logDir, false, limit, result);
  RemoveExpiredIn(logDir + "runs/", true, limit, result);
  return result;
}

void RemoveExpiredLogFiles(const std::string& logDir, int keepDays) {
  RemoveStaleTemporaries(logDir + "runs/index.html");
  const RetentionResult result = RemoveExpiredLogs(logDir, keepDays);
  // Nothing is logged when nothing was removed, so frequent starts add no lines.
  if (result.removed > 0)
    WriteLog("Log: removed " + std::to_string(result.removed) + " logs, run records and run folders older than " +
             std::to_string(keepDays) + " days ([Log] KeepDays)");
  if (result.failed > 0)
    WriteLog("Log: " + std::to_string(result.failed) + " older than " + std::to_string(keepDays) +
             " days could not be removed, the first: " + result.first_error);
}
