// junit.xml is read by CI systems that reject a file outside their schema
// and show a run green when no case failed: it must be valid whatever the
// steps' texts hold, and every failure of the run must show as one.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "app/junit_report.h"
#include "base/log_redaction.h"
#include "support/junit_schema.h"
#include "support/temp_home.h"

namespace {

using Clock = std::chrono::system_clock;

// Builds one step of cmd.txt. The duration is fixed at 1500 ms, which the report must print as
// time="1.500"; the skipped step passes -1 as its start.
lw::StepEntry Entry(int number, int line, const std::string& kind, const std::string& text, lw::StepOutcome outcome,
                    long long start_ms = 10, const std::string& error = "") {
  lw::StepEntry e;
  e.number = number;
  e.file = "cmd.txt";
  e.line = line;
  e.kind = kind;
  e.text = text;
  e.start_ms = start_ms;
  e.duration_ms = 1500;
  e.outcome = outcome;
  e.error = error;
  return e;
}

std::string SchemaProblems(const lwtest::TempHome& dir, const std::string& xml) {
  const std::string path = dir.path() + "junit.xml";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the schema check opens it.
  std::ofstream(path) << xml;
  return lwtest::JUnitSchemaProblems(path);
}

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  // Callers search with a trailing space, as in "<testsuite ", so that the enclosing "<testsuites"
  // element is not counted too.
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(JUnitReportTest, EveryStepIsACaseAndEveryFailureShowsWhateverTheTextsHold) {
  // The value has to be registered before the report is built; the last line of the test forgets
  // it again.
  lw::HideValue("hunter2");
  RunRecord r;
  r.started = Clock::now();
  r.ended = r.started + std::chrono::milliseconds(4200);
  r.exit_status = 4;
  r.home = "/h\xff/";
  const std::string hostile = "<script>alert(\"x\")</script> & ' \x01 \xfe hunter2";
  r.steps = {Entry(1, 1, "navigate", "https://a.test/?q=<#pw_x>", lw::StepOutcome::kOk),
             Entry(2, 2, "script", "capture()", lw::StepOutcome::kInterrupted),
             Entry(3, 2, "script", "capture()", lw::StepOutcome::kOk),
             Entry(4, 3, "script", hostile, lw::StepOutcome::kFailed, 10, "script line failed: " + hostile),
             Entry(5, 4, "sleep", "500", lw::StepOutcome::kSkipped, -1)};
  // The first failure repeats the place and text of step 4, so it must not become a second case.
  // The second belongs to no step and gets a case of its own in a separate suite.
  r.failures = {{lw::ExitStatus::kStepFailed, "cmd.txt:3", "script line failed: " + hostile},
                {lw::ExitStatus::kRunHadFailures, "config.ini [database]", "cannot connect"}};
  const std::string xml = JUnitXml(r);
  lwtest::TempHome dir;
  EXPECT_EQ(SchemaProblems(dir, xml), "") << xml;

  EXPECT_EQ(Count(xml, "<testsuite "), 2u);  // cmd.txt, and the run's own failures
  EXPECT_EQ(Count(xml, "<testcase "), 6u);
  EXPECT_EQ(Count(xml, "<failure "), 2u);
  // The interrupted try counts as skipped beside the sleep that never started, because its rerun
  // succeeded.
  EXPECT_EQ(Count(xml, "<skipped "), 2u);
  EXPECT_NE(xml.find("tests=\"6\" failures=\"2\" errors=\"0\" skipped=\"2\""), std::string::npos);
  EXPECT_NE(xml.find("interrupted: the browser was lost and the step ran again"), std::string::npos);
  EXPECT_NE(xml.find("cmd.txt:3: script line failed"), std::string::npos);
  EXPECT_NE(xml.find("name=\"config.ini [database]\""), std::string::npos);
  EXPECT_NE(xml.find("time=\"1.500\""), std::string::npos);
  EXPECT_EQ(xml.find("<script>"), std::string::npos);
  EXPECT_EQ(xml.find("hunter2"), std::string::npos);
  lw::ForgetHiddenValues();
}

// A run that ended badly with no failure on record (a signal) is still red.
TEST(JUnitReportTest, ARunEndedBySignalIsAFailedCase) {
  RunRecord r;
  r.started = r.ended = Clock::now();
  r.exit_status = 143;
  // No failures are set, so a failure element can come only from the exit status. No later entry
  // repeats this line either, which is why the message below says that the run ended, not that the
  // step ran again.
  r.steps = {Entry(1, 1, "sleep", "60000", lw::StepOutcome::kInterrupted)};
  const std::string xml = JUnitXml(r);
  lwtest::TempHome dir;
  EXPECT_EQ(SchemaProblems(dir, xml), "") << xml;
  EXPECT_NE(xml.find("interrupted: the run ended during this step"), std::string::npos);
  EXPECT_NE(xml.find("<failure message=\"the run ended with exit status 143\""), std::string::npos);
}

}  // namespace
