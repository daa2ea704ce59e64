// The per-step record is what a person reads after a cron or CI run: each
// step's outcome must be the one it really had, whichever way it ended.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/run_outcome.h"
#include "base/step_record.h"

namespace {

using lw::StepOutcome;

class StepRecordTest : public ::testing::Test {
 protected:
  void SetUp() override { lw::ResetRunOutcome(); }
  void TearDown() override { lw::ResetRunOutcome(); }
};

TEST_F(StepRecordTest, EachStepEndsWithTheOutcomeItHad) {
  lw::NotePageUrl("https://a.test/");
  lw::BeginStepEntry("cmd.txt", 1, "navigate", "https://b.test/?q=<#pw_x>");
  lw::NotePageUrl("https://b.test/?q=1");
  lw::BeginStepEntry("cmd.txt", 2, "script", "go()");  // ends step 1, ok
  // A failure that names another step does not fall on this one; one
  // without a line (an include, a capture) does.
  lw::ReportFailure(lw::ExitStatus::kRunHadFailures, "cmd.txt:9", "not mine");
  lw::ReportFailure(lw::ExitStatus::kRunHadFailures, "include/x.js", "include failed: x");
  lw::ReportFailure(lw::ExitStatus::kRunHadFailures, "", "second failure");
  lw::BeginStepEntry("cmd.txt", 3, "waitfor", "5000 ready()");
  lw::ReportFailure(lw::ExitStatus::kStepFailed, "cmd.txt:3", "waitfor timed out");
  EXPECT_TRUE(lw::EndStepEntry(StepOutcome::kFailed));
  EXPECT_FALSE(lw::EndStepEntry(StepOutcome::kOk));  // nothing open any more
  lw::AddSkippedStepEntry("cmd.txt", 4, "sleep", "500");

  const std::vector<lw::StepEntry> steps = lw::StepEntries();
  ASSERT_EQ(steps.size(), 4u);
  struct Expected {
    int line;
    StepOutcome outcome;
    const char* error;
    const char* url;
  };
  const Expected expected[] = {{1, StepOutcome::kOk, "", "https://b.test/?q=1"},
                               {2, StepOutcome::kFailed, "include failed: x", "https://b.test/?q=1"},
                               {3, StepOutcome::kFailed, "waitfor timed out", "https://b.test/?q=1"},
                               {4, StepOutcome::kSkipped, "", ""}};
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(steps[i].number, static_cast<int>(i) + 1);
    EXPECT_EQ(steps[i].line, expected[i].line);
    EXPECT_EQ(steps[i].outcome, expected[i].outcome);
    EXPECT_EQ(steps[i].error, expected[i].error);
    EXPECT_EQ(steps[i].url, expected[i].url);
  }
  EXPECT_EQ(steps[0].text, "https://b.test/?q=<#pw_x>");  // as written, never expanded
  EXPECT_GE(steps[0].start_ms, 0);
  EXPECT_EQ(steps[3].start_ms, -1);  // never began
  EXPECT_STREQ(lw::StepOutcomeName(steps[3].outcome), "skipped");
}

// A browser lost under a step makes it run again: the cut-short run is
// interrupted even when it met failures then, which the re-run may take back.
TEST_F(StepRecordTest, ALossMarksTheStepInterruptedAndTheRerunIsANewEntry) {
  lw::BeginStepEntry("cmd.txt", 2, "script", "capture()");
  lw::ReportFailure(lw::ExitStatus::kRunHadFailures, "", "the browser was lost before the capture was written");
  EXPECT_TRUE(lw::EndStepEntry(StepOutcome::kInterrupted));
  lw::BeginStepEntry("cmd.txt", 2, "script", "capture()");
  lw::EndStepEntry(StepOutcome::kOk);
  const std::vector<lw::StepEntry> steps = lw::StepEntries();
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(steps[0].outcome, StepOutcome::kInterrupted);
  EXPECT_EQ(steps[1].outcome, StepOutcome::kOk);

  lw::ResetRunOutcome();
  EXPECT_TRUE(lw::StepEntries().empty());
}

}  // namespace
