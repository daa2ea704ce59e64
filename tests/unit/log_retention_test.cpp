// A host started by cron every minute must not fill the disk, and must
// never remove what is not its own: only the names it gives under log/ go,
// once their time is past [Log] KeepDays.
#include "app/log_retention.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>

#include "support/temp_home.h"

namespace {

using Clock = std::chrono::system_clock;
namespace fs = std::filesystem;

// `format` (strftime) for the local time `daysAgo` days before `now`.
std::string Named(Clock::time_point now, double daysAgo, const char* format) {
  const std::time_t t = Clock::to_time_t(now - std::chrono::duration_cast<Clock::duration>(
                                                   std::chrono::duration<double, std::ratio<86400>>(daysAgo)));
  std::tm tm{};
  localtime_r(&t, &tm);
  char text[64];
  std::strftime(text, sizeof text, format, &tm);
  return text;
}

TEST(LogRetention, OnlyTheHostsOwnNamesGoOnceTheirTimeIsPast) {
  const Clock::time_point now = Clock::now();
  struct Case {
    std::string path;  // under log/; ending in '/' for a folder
    bool removed;
  };
  const Case cases[] = {
      {Named(now, 31, "%Y%m%d.txt"), true},
      {Named(now, 30, "%Y%m%d.txt"), false},  // its day ends less than 30 days ago
      {Named(now, 0, "%Y%m%d.txt"), false},
      {Named(now, 45, "browser-%Y%m%d.txt"), true},
      {Named(now, 2, "browser-%Y%m%d.txt"), false},
      {Named(now, 30.5, "run-%Y%m%d-%H%M%S-123.json"), true},
      {Named(now, 31, "run-%Y%m%d-%H%M%S-004-job-17.json"), true},
      {Named(now, 29.5, "run-%Y%m%d-%H%M%S-123.json"), false},
      {Named(now, 40, "runs/%Y%m%d-%H%M%S-001/"), true},
      {Named(now, 40, "runs/%Y%m%d-%H%M%S-002-job-3/"), true},
      {Named(now, 1, "runs/%Y%m%d-%H%M%S-003/"), false},
      // A user's files, however old and however close to the host's names.
      {"notes.txt", false},
      {"2020.txt", false},
      {"20200101.txt.bak", false},
      {"20201399.txt", false},
      {"browser-2020.txt", false},
      {"run-20200101-000000-000-job-.json", false},
      {"run-20200101-000000-000-copy.json", false},
      {"run-20200101.json", false},
      {"20200101-000000-000/", false},  // a run folder's name, but not in runs/
      {"runs/index.html", false},
      {"runs/mine/", false},
      {"runs/20200101-000000-000.txt", false},
  };
  lwtest::TempHome home;
  for (const Case& c : cases) {
    if (c.path.ends_with('/')) home.write("log/" + c.path + "failure-1.png", "png");
    else home.write("log/" + c.path, "text");
  }
  // A link under a host's name leads somewhere the host never wrote.
  home.write("elsewhere/kept.txt", "x");
  fs::create_directory_symlink(home.file("elsewhere"), home.file("log/runs/20200101-000000-000"));
  fs::create_symlink(home.file("elsewhere/kept.txt"), home.file("log/20200101.txt"));
  // Old files and folders, all touched now: the name decides, not the clock of the file.
  const RetentionResult result = RemoveExpiredLogs(home.file("log/"), 30, now);

  int removed = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(home.exists("log/" + c.path), !c.removed) << c.path;
    removed += c.removed;
  }
  EXPECT_EQ(result.removed, removed);
  EXPECT_EQ(result.failed, 0);
  EXPECT_TRUE(home.exists("elsewhere/kept.txt"));
  EXPECT_TRUE(fs::is_symlink(home.file("log/runs/20200101-000000-000")));
  EXPECT_TRUE(fs::is_symlink(home.file("log/20200101.txt")));
}

TEST(LogRetention, KeepDaysZeroKeepsEverything) {
  lwtest::TempHome home;
  home.write("log/20000101.txt", "old");
  home.write("log/runs/20000101-000000-000/report.html", "old");
  for (const int days : {0, -5}) EXPECT_EQ(RemoveExpiredLogs(home.file("log/"), days).removed, 0) << days;
  EXPECT_TRUE(home.exists("log/20000101.txt"));
  EXPECT_EQ(RemoveExpiredLogs(home.file("log/"), 1).removed, 2);
}

}  // namespace
