#pragma once
// What log/ may keep: a host that cron starts every minute leaves a run
// record and a run folder each time, and a daily log and browser log each
// day. At start, those older than [Log] KeepDays go; only names the host
// itself gives are looked at, so nothing a user put in log/ is touched.
#include <chrono>
#include <optional>
#include <string>

// The time a name the host gives under log/ stands for, or nullopt for any
// other name: "20261216.txt" and "browser-20261216.txt" the end of that
// day, "run-20261216-015432-123[-job-17].json" its start, and, with
// `runFolder`, a folder "20261216-015432-123[-job-17]" under log/runs/
// likewise. Local time, as the names are written.
std::optional<std::chrono::system_clock::time_point> LogNameTime(const std::string& name, bool runFolder);

constexpr int kLongestKeepDays = 36500;

struct RetentionResult {
  int removed = 0;
  int failed = 0;           // named files or folders that could not be removed
  std::string first_error;  // why the first of them could not
};

// Removes from `logDir` (ending in '/') the daily logs, browser logs and
// run records, and from its runs/ the run folders, whose time lies more
// than `keepDays` days before `now`. `keepDays` < 1 or over
// kLongestKeepDays removes nothing.
// Links are left alone: the host makes none there.
RetentionResult RemoveExpiredLogs(const std::string& logDir, int keepDays,
                                  std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// RemoveExpiredLogs for the host at start, said in the log: how many went
// and, when some could not, the first reason. Also clears what a host
// killed while writing the run index left beside it.
void RemoveExpiredLogFiles(const std::string& logDir, int keepDays);
