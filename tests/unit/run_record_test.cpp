// The run record is read by programs: it must be valid JSON whatever the
// failure texts hold, and its name must sort by start time.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "app/run_record.h"
#include "cdp/message_text.h"

namespace {

using Clock = std::chrono::system_clock;

TEST(RunRecordTest, JsonCarriesEveryFieldAndSurvivesAnyText) {
  RunRecord r;
  r.started = Clock::time_point(std::chrono::milliseconds(1781234567890));
  r.ended = r.started + std::chrono::milliseconds(3250);
  r.exit_status = 4;
  r.steps_run = 7;
  r.failures = {{lw::ExitStatus::kStepFailed, "cmd.txt:2", "script line failed: \"quoted\"\n\tand \\ more"},
                {lw::ExitStatus::kRunHadFailures, "", "navigation failed: Grüße"}};
  r.files_written = {"/h/out/a b.png"};
  r.home = "/h/";
  r.pid = 42;
  const auto json = ParseJson(RunRecordJson(r));
  ASSERT_TRUE(json && json->is_object());
  EXPECT_EQ((*json)["exit_status"], 4);
  EXPECT_EQ((*json)["steps_run"], 7);
  EXPECT_DOUBLE_EQ((*json)["duration_s"].get<double>(), 3.25);
  ASSERT_EQ((*json)["failures"].size(), 2u);
  EXPECT_EQ((*json)["failures"][0]["place"], "cmd.txt:2");
  EXPECT_EQ((*json)["failures"][0]["message"], "script line failed: \"quoted\"\n\tand \\ more");
  EXPECT_EQ((*json)["failures"][0]["status"], 4);
  EXPECT_EQ((*json)["failures"][1]["message"], "navigation failed: Grüße");
  EXPECT_EQ((*json)["files_written"][0], "/h/out/a b.png");
  EXPECT_EQ((*json)["pid"], 42);
  EXPECT_EQ((*json)["started"].get<std::string>().substr(19, 4), ".890");

  r.failures.clear();
  r.files_written.clear();
  const auto empty = ParseJson(RunRecordJson(r));
  ASSERT_TRUE(empty);
  EXPECT_TRUE((*empty)["failures"].empty());
}

TEST(RunRecordTest, FileNamesSortByStartTime) {
  const Clock::time_point t = Clock::now();
  const std::string a = RunRecordFileName(t), b = RunRecordFileName(t + std::chrono::milliseconds(5)),
                    c = RunRecordFileName(t + std::chrono::hours(30));
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
  EXPECT_TRUE(a.starts_with("run-") && a.ends_with(".json")) << a;
  EXPECT_EQ(a.size(), std::string("run-20261216-015432-123.json").size());
}

}  // namespace
