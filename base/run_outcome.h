#pragma once
// What a run ends with. Every failure the host meets is reported once, with
// the place it comes from, as one English line on standard error; the most
// serious kind reported decides the process's exit status. Unattended runs
// (cron, CI, services) have nothing else to judge a run by. Any thread.
#include <cstddef>
#include <functional>
#include <stdexcept>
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
  kHostInUse = 7,       // another host holds the home, or another program the fixed browser port
};

struct Failure {
  ExitStatus kind;
  std::string place;  // "cmd.txt:2", "include/x.js", or empty
  std::string message;
};

// Records the failure and prints "place: message" (or "message") on
// standard error. Never throws.
void ReportFailure(ExitStatus kind, const std::string& place, const std::string& message);
// A failure that was reported already, thrown on to whoever must still
// answer for it (a bridge call, a legacy command) so the page hears why;
// whoever catches it does not report it again. what() is the reason.
struct ReportedFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The same for work that began earlier, at failure mark `begun` (see
// FailureMark): a capture that an earlier step asked for and that fails
// later.
void ReportFailure(ExitStatus kind, const std::string& place, const std::string& message, std::size_t begun);
// Prints "place: message" on standard error and logs it, without counting
// it as a failure: for input the host can go on without (a setting it falls
// back on, a token it reads as empty) but the user should correct. A warning
// said once in a run is not said again (a step run again, a file loaded
// twice). One said before the daily log file is open reaches it through
// LogEarlyWarnings.
void ReportWarning(const std::string& place, const std::string& message);
// Logs the warnings said before the daily log file was opened, once.
void LogEarlyWarnings();
// The most serious kind reported so far; kOk when nothing failed.
ExitStatus WorstFailure();
std::vector<Failure> Failures();
// Forgets every failure, warning, the step count, the steps' record and the
// evidence (tests, and a new run of a long-lived host).
void ResetRunOutcome();
// Told of each failure after it is recorded and said, on the thread that
// reported it (evidence of the page is taken then). Empty: none. A listener
// must not report failures itself.
void SetFailureListener(std::function<void(const Failure&)> listener);

// A point in the run: marks and failures are numbered in the order they
// are taken and reported, so two marks bound the failures reported between
// them, and a mark tells work begun before it from work begun after.
std::size_t FailureMark();
// Takes back the failures reported from mark `from` up to (not including)
// mark `to` of work begun there too: the work that met them was done again
// and succeeded. Each one is said on standard error as withdrawn, with
// `why`. Returns them.
std::vector<Failure> WithdrawFailures(std::size_t from, std::size_t to, const std::string& why);

// The signal that asked the host to end (0: none yet). Long waits at
// start-up give up once it is set; the process then ends with 128 + it.
void NoteEndingSignal(int sig);
int EndingSignal();

// Prints "place: message" (or "message") on standard error, not counted
// as a failure: for what the run did on request but the user must still
// hear of (a script replaced before its end).
void ReportNotice(const std::string& place, const std::string& message);

// Counts a step the runner started, for the end-of-run summary, and for the
// script it belongs to.
void CountStepRun();
int StepsRun();

// One command file (or a queued job's steps) the run started, for the run
// record: a run that switched scripts shows what each of them ran.
struct ScriptRun {
  std::string file;         // as named in messages: "cmd.txt", "job2.txt", "job-17"
  std::string run_id;       // the endpoint request that started it; "" for none
  int steps_run = 0;
  std::string replaced_at;  // the step another script's start kept from running; "" = none
};
// A script starts; the steps counted from now on are its own.
void BeginScript(const std::string& file, const std::string& run_id = "");
// The running script was replaced; `place` names where it stopped.
void NoteScriptReplaced(const std::string& place);
std::vector<ScriptRun> Scripts();

// A file the run wrote for the user (capture, download, PDF text), for the
// run record. A file written again (a step run again after a browser loss)
// is listed once.
void NoteFileWritten(const std::string& path);
std::vector<std::string> FilesWritten();

// "no failures", or "2 failures (cmd.txt:2, include/x.js)": each failure by
// its place, else by its message.
std::string FailureListText(const std::vector<Failure>& failures);
// The one line a run ends with on standard error, for example
// "lanternworks: 12 steps run, 2 failures (cmd.txt:2, include/x.js), 3.4 s, exit status 4",
// followed by ", report <report>" when a report was written.
std::string RunSummaryLine(int steps, const std::vector<Failure>& failures, double seconds, int exit_status,
                           const std::string& report = "");

}  // namespace lw
