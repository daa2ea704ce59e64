#include "app/run_report.h"

#include <algorithm>

#include "app/junit_report.h"
#include "app/ports_file.h"
#include "app/queue_worker.h"
#include "app/run_pages.h"
#include "app/run_record.h"
#include "base/run_outcome.h"
#include "base/standard_error.h"
#include "base/text_file.h"
#include "platform/console.h"

RunReport::RunReport(const std::string& home, std::chrono::steady_clock::time_point start,
                     std::chrono::system_clock::time_point started_at)
    : home_(HomePaths::at(home)), start_(start), started_at_(started_at) {}

int RunReport::say(int status) {
  // Taken for good: the second caller stops here until the first ends the process.
  HoldFileReplacesForExit();
  RemovePortsFile(home_);
  // A step still under way was cut short by a signal, or ended the run itself (Quit).
  lw::EndStepEntry(lw::EndingSignal() ? lw::StepOutcome::kInterrupted : lw::StepOutcome::kOk);
  RunRecord record = CurrentRunRecord(started_at_, status, home_.root);
  if (const std::string problem = WriteJUnit(record, junit_copy_); !problem.empty()) {
    lw::ReportFailure(lw::ExitStatus::kRunHadFailures, "lanternworks", "junit.xml not written: " + problem);
    status = std::max(status, static_cast<int>(lw::ExitStatus::kRunHadFailures));
    record = CurrentRunRecord(started_at_, status, home_.root);  // with that failure
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  WriteRunRecord(home_.log, record);  // first: the index lists it
  const std::string report = WriteRunPages(home_.log, record);
  // Under cron a word on standard error is a mail: a quiet run that went
  // well says nothing.
  if (status == 0 && lw::Console::instance().quiet()) return status;
  // A queue host's steps belong to its jobs, whose outcomes (and reports)
  // are in their rows: its line counts the jobs instead.
  const QueueWorker* queue = queue_;
  lw::WriteStandardErrorLine(queue ? QueueSummaryLine(queue->counts(), lw::Failures(), seconds, status)
                                   : lw::RunSummaryLine(lw::StepsRun(), lw::Failures(), seconds, status, report));
  return status;
}
