#pragma once
// What a run ends with. Every failure the host meets is reported once, with
// the place it comes from, as one English line on standard error; the most
// serious kind reported decides the process's exit status. Unattended runs
// (cron, CI, services) have nothing else to judge a run by. Any thread.
#include <string>
#include <vector>

namespace lw {

// Process exit statuses, from least to most serious (the numeric order is the
// order of seriousness). A signal ends the process with 128 + its number.
enum class ExitStatus : int {
  kOk = 0,
  kUsage = 2,           // bad command line, home folder or config.ini unusable
  kRunHadFailures = 3,  // the script ran to its end but something failed on the way
  kStepFailed = 4,      // the script stopped on a failed step
  kBrowserStart = 5,    // the browser could not be started or reached
  kBrowserLost = 6,     // the browser was lost and could not be brought back
};

struct Failure {
  ExitStatus kind;
  std::string place;  // "cmd.txt:2", "include/x.js", or empty
  std::string message;
};

// Records the failure and prints "place: message" (or "message") on
// standard error. Never throws.
void ReportFailure(ExitStatus kind, const std::string& place, const std::string& message);
// The most serious kind reported so far; kOk when nothing failed.
ExitStatus WorstFailure();
std::vector<Failure> Failures();
// Forgets every failure (tests, and a new run of a long-lived host).
void ResetRunOutcome();

}  // namespace lw
