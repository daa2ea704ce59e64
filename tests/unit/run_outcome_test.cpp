// What a run ends with: the most serious failure decides the status, and the
// summary line names every failure by its place.
#include <gtest/gtest.h>

#include "base/run_outcome.h"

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

TEST(RunOutcome, SummaryLine) {
  using F = lw::Failure;
  struct Case {
    int steps;
    std::vector<F> failures;
    double seconds;
    int status;
    const char* want;
  };
  const Case cases[] = {
      {0, {}, 0.04, 0, "lanternworks: 0 steps run, no failures, 0.0 s, exit status 0"},
      {1, {{ExitStatus::kStepFailed, "cmd.txt:2", "x"}}, 1.25, 4,
       "lanternworks: 1 step run, 1 failure (cmd.txt:2), 1.2 s, exit status 4"},
      {12,
       {{ExitStatus::kRunHadFailures, "job2.txt:5", "a"}, {ExitStatus::kBrowserStart, "", "ChromeExe not found: /x"}},
       3.44, 5, "lanternworks: 12 steps run, 2 failures (job2.txt:5, ChromeExe not found: /x), 3.4 s, exit status 5"},
  };
  for (const Case& c : cases) EXPECT_EQ(lw::RunSummaryLine(c.steps, c.failures, c.seconds, c.status), c.want);
}

}  // namespace
