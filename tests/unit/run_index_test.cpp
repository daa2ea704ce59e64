// log/runs/index.html is made from the run records: newest first, a record
// that cannot be read is passed over, and only reports that exist are linked.
#include "app/run_index.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_home.h"

namespace {

std::string Record(const std::string& started, int status, int failures) {
  std::string list;
  for (int i = 0; i < failures; ++i) list += std::string(i ? "," : "") + R"({"place": "cmd.txt:1", "message": "m", "status": 3})";
  return R"({"started": ")" + started + R"(", "duration_s": 1.25, "exit_status": )" + std::to_string(status) +
         R"(, "steps_run": 3, "failures": [)" + list + "]}";
}

TEST(RunIndex, NewestFirstUnreadableRecordsPassedOverOnlyWrittenReportsLinked) {
  lwtest::TempHome home;
  // Written out of order; the names say when each run began.
  home.write("log/run-20261216-090000-000.json", Record("2026-12-16T09:00:00.000+0000", 0, 0));
  home.write("log/run-20261218-090000-000-job-7.json",
             Record("2026-12-18T09:00:00.000+0000", 4, 1).insert(1, R"("job": 7, )"));
  home.write("log/run-20261217-090000-000.json", Record("2026-12-17T09:00:00.000+0000", 3, 2));
  home.write("log/run-20261219-090000-000.json", "{\"started\": \"2026-12-19T09:");  // cut short
  home.write("log/run-20261220-090000-000.json", "[1, 2]");
  home.write("log/run-20261221-090000-000.json", "");
  std::filesystem::create_directories(home.file("log/run-20261222-090000-000.json"));  // a folder
  home.write("log/notes.json", Record("2030-01-01T00:00:00.000+0000", 0, 0));
  home.write("log/runs/20261217-090000-000/report.html", "<!doctype html>");

  const std::vector<IndexedRun> runs = ReadRunIndex(home.file("log/"));
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].folder, "20261218-090000-000-job-7");
  EXPECT_EQ(runs[0].job_id, 7);
  EXPECT_EQ(runs[0].exit_status, 4);
  EXPECT_EQ(runs[1].folder, "20261217-090000-000");
  EXPECT_EQ(runs[1].failures, 2);
  EXPECT_EQ(runs[1].steps_run, 3);
  EXPECT_DOUBLE_EQ(runs[1].duration_s, 1.25);
  EXPECT_TRUE(runs[1].has_report);
  EXPECT_FALSE(runs[0].has_report);
  EXPECT_EQ(runs[2].started, "2026-12-16T09:00:00.000+0000");

  // The limit counts records read, not names: the unreadable newest do not use it up.
  const std::vector<IndexedRun> two = ReadRunIndex(home.file("log/"), 2);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[1].folder, "20261217-090000-000");

  const std::string html = RunIndexHtml(runs);
  EXPECT_NE(html.find("<a href=\"20261217-090000-000/report.html\">report</a>"), std::string::npos) << html;
  EXPECT_EQ(html.find("20261218-090000-000-job-7/report.html"), std::string::npos) << "no report, no link";
  EXPECT_LT(html.find("2026-12-18T09"), html.find("2026-12-16T09"));
  EXPECT_NE(RunIndexHtml({}).find("No run records."), std::string::npos);
}

}  // namespace
