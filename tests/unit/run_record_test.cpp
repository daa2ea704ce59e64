// The run record is read by programs: it must be valid JSON whatever the
// failure texts hold, and its name must sort by start time.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "app/run_record.h"
#include "base/json_text.h"
#include "base/utf_text.h"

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

// A path is any bytes: each byte that is not UTF-8 is written as \xhh, so
// any JSON reader takes the record, and text that is UTF-8 stays as it is.
TEST(RunRecordTest, TextsThatAreNotUtf8AreEscapedByteByByte) {
  RunRecord r;
  r.home = "/srv/h\xff/";
  r.files_written = {"/srv/h\xff/out/Gr\xc3\xbc\xc3\x9f\xe9.png"};
  r.failures = {{lw::ExitStatus::kRunHadFailures, "include/\xc0\x80.js", "include not found: \xed\xa0\x80 \\x41"}};
  r.scripts = {{"cmd.txt", "", 4, "cmd.txt:5"}, {"j\xfe.txt", "0123456789ab", 2, ""}};
  const std::string text = RunRecordJson(r);
  ASSERT_EQ(ValidUtf8(text), text);
  const auto json = ParseJson(text);
  ASSERT_TRUE(json) << text;
  EXPECT_EQ((*json)["home"], "/srv/h\\xff/");
  EXPECT_EQ((*json)["files_written"][0], "/srv/h\\xff/out/Grüß\\xe9.png");
  EXPECT_EQ((*json)["failures"][0]["place"], "include/\\xc0\\x80.js");  // an overlong NUL
  EXPECT_EQ((*json)["failures"][0]["message"], "include not found: \\xed\\xa0\\x80 \\x41");  // a surrogate
  EXPECT_EQ((*json)["scripts"], Json::parse(R"([{"file": "cmd.txt", "steps_run": 4, "replaced_at": "cmd.txt:5"},
                                                {"file": "j\\xfe.txt", "run_id": "0123456789ab", "steps_run": 2}])"));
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
