// What a run ends with: the most serious failure decides the status, and the
// summary line names every failure by its place.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/log.h"
#include "base/run_outcome.h"
#include "support/host_binary.h"
#include "support/temp_home.h"

namespace {

using lw::ExitStatus;

TEST(RunOutcome, MostSeriousFailureDecidesTheStatus) {
  lw::ResetRunOutcome();
  EXPECT_EQ(lw::WorstFailure(), ExitStatus::kOk);
  lw::ReportFailure(ExitStatus::kStepFailed, "cmd.txt:2", "script line failed: x");
  lw::ReportFailure(ExitStatus::kRunHadFailures, "cmd.txt:5", "include not found: include/x.js");
  EXPECT_EQ(lw::WorstFailure(), ExitStatus::kStepFailed);
  lw::ResetRunOutcome();
  EXPECT_TRUE(lw::Failures().empty());
}

// Work done again and got through takes back what its first try met, and
// only that: not a failure from before or after it, nor one of work begun
// before it that merely failed while it ran.
TEST(RunOutcome, WithdrawnFailuresAreThoseOfTheWorkBetweenTheMarks) {
  lw::ResetRunOutcome();
  const std::size_t before = lw::FailureMark();
  lw::ReportFailure(ExitStatus::kRunHadFailures, "cmd.txt:1", "earlier");
  const std::size_t from = lw::FailureMark();
  lw::ReportFailure(ExitStatus::kRunHadFailures, "SaveToPNG", "cut short");
  lw::ReportFailure(ExitStatus::kRunHadFailures, "SaveToPDF", "asked for earlier", before);
  const std::size_t to = lw::FailureMark();
  lw::ReportFailure(ExitStatus::kStepFailed, "cmd.txt:3", "later");

  const auto withdrawn = lw::WithdrawFailures(from, to, "cmd.txt:2 ran again");
  ASSERT_EQ(withdrawn.size(), 1u);
  EXPECT_EQ(withdrawn[0].message, "cut short");
  std::vector<std::string> kept;
  for (const lw::Failure& f : lw::Failures()) kept.push_back(f.message);
  EXPECT_EQ(kept, (std::vector<std::string>{"earlier", "asked for earlier", "later"}));
  EXPECT_TRUE(lw::WithdrawFailures(from, to, "again").empty());
  EXPECT_EQ(lw::WorstFailure(), ExitStatus::kStepFailed);
  lw::ResetRunOutcome();
}

// A warning is said once per run, on standard error and in the log, and
// never counts as a failure; one said before the log file opened reaches it
// once it is open.
TEST(RunOutcome, AWarningIsSaidOnceAndLoggedEvenBeforeTheLogOpens) {
  lw::ResetRunOutcome();
  lwtest::TempHome home;
  SetSaveLog(1);
  testing::internal::CaptureStderr();
  lw::ReportWarning("config.ini:4", "[Browser] Quit: '1 ; comment' is not a number; 0 used");
  ASSERT_TRUE(OpenDailyLogFile(home.path()));
  lw::LogEarlyWarnings();
  for (int i = 0; i < 2; ++i) {
    lw::ReportWarning("cmd.txt:5", "unknown token tok_nmae (empty text used)");
    lw::ReportWarning("config.ini:4", "[Browser] Quit: '1 ; comment' is not a number; 0 used");
  }
  lw::LogEarlyWarnings();
  lw::ReportWarning("cmd.txt:6", "unknown token tok_nmae (empty text used)");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "config.ini:4: [Browser] Quit: '1 ; comment' is not a number; 0 used\n"
            "cmd.txt:5: unknown token tok_nmae (empty text used)\n"
            "cmd.txt:6: unknown token tok_nmae (empty text used)\n");
  const std::string log = home.read(lwtest::TodaysLogName());
  for (const char* line : {" config.ini:4: [Browser] Quit: '1 ; comment' is not a number; 0 used\r\n",
                           " cmd.txt:5: unknown token tok_nmae (empty text used)\r\n",
                           " cmd.txt:6: unknown token tok_nmae (empty text used)\r\n"}) {
    const auto at = log.find(line);
    EXPECT_NE(at, std::string::npos) << line << " in\n" << log;
    EXPECT_EQ(log.find(line, at + 1), std::string::npos) << line << " twice in\n" << log;
  }
  EXPECT_EQ(lw::WorstFailure(), ExitStatus::kOk);
  OpenDailyLogFile("/nonexistent/");
  SetSaveLog(0);
  lw::ResetRunOutcome();
}

TEST(RunOutcome, AFileWrittenAgainIsListedOnce) {
  lw::ResetRunOutcome();
  for (const char* path : {"/h/out/a.png", "/h/out/b.pdf", "/h/out/a.png"}) lw::NoteFileWritten(path);
  EXPECT_EQ(lw::FilesWritten(), (std::vector<std::string>{"/h/out/a.png", "/h/out/b.pdf"}));
  lw::ResetRunOutcome();
}

TEST(RunOutcome, SummaryLine) {
  using F = lw::Failure;
  struct Case {
    int steps;
    std::vector<F> failures;
    double seconds;
    int status;
    const char* want;
    std::string report = "";
  };
  const Case cases[] = {
      {0, {}, 0.04, 0, "lanternworks: 0 steps run, no failures, 0.0 s, exit status 0"},
      {1, {{ExitStatus::kStepFailed, "cmd.txt:2", "x"}}, 1.25, 4,
       "lanternworks: 1 step run, 1 failure (cmd.txt:2), 1.2 s, exit status 4"},
      {12,
       {{ExitStatus::kRunHadFailures, "job2.txt:5", "a"}, {ExitStatus::kBrowserStart, "", "ChromeExe not found: /x"}},
       3.44, 5, "lanternworks: 12 steps run, 2 failures (job2.txt:5, ChromeExe not found: /x), 3.4 s, exit status 5"},
      {2, {{ExitStatus::kStepFailed, "cmd.txt:2", "x"}}, 0.5, 4,
       "lanternworks: 2 steps run, 1 failure (cmd.txt:2), 0.5 s, exit status 4, report /h/log/runs/r/report.html",
       "/h/log/runs/r/report.html"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(lw::RunSummaryLine(c.steps, c.failures, c.seconds, c.status, c.report), c.want);
}

}  // namespace
