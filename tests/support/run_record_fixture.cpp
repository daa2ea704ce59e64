/*
 * Builds the record of a two-step run from fixed numbers and the caller's texts. Counts, steps and
 * the failure entry describe the same run, so they must be changed together.
 */
#include "support/run_record_fixture.h"

namespace lwtest {

RunRecord FailedRunRecord(const std::string& home, std::chrono::system_clock::time_point started,
                          const std::string& url, const std::string& line, const std::string& error) {
  RunRecord r;
  r.started = started;
  r.ended = started + std::chrono::milliseconds(2000);
  r.exit_status = 4;
  r.steps_run = 2;
  r.home = home;
  r.folder = RunFolderPath(home, started);
  r.host_name = "ci-runner-3";
  r.scripts = {{"cmd.txt", "", 2, ""}};
  r.steps.resize(2);
  for (int i = 0; i < 2; ++i) {
    lw::StepEntry& step = r.steps[i];
    step.number = i + 1;
    step.file = "cmd.txt";
    step.line = i + 1;
    // Step 1 starts at 12 and lasts 610, ending at 622; step 2 starts at 652 and lasts 20, ending
    // at 672.
    step.start_ms = 12 + 640 * i;
    step.duration_ms = 610 - 590 * i;
    step.url = url;
  }
  r.steps[0].kind = "navigate";
  r.steps[0].text = url;
  r.steps[0].outcome = lw::StepOutcome::kOk;
  r.steps[1].kind = "script";
  r.steps[1].text = line;
  r.steps[1].outcome = lw::StepOutcome::kFailed;
  r.steps[1].error = error;
  // The position names the file and line that the loop gave the second step.
  r.failures = {{lw::ExitStatus::kStepFailed, "cmd.txt:2", error}};
  return r;
}

}  // namespace lwtest
