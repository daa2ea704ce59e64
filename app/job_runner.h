#pragma once
// A queued job, run in the host's live browser: its tokens over the home's
// own, its steps in place of cmd.txt, and, when its script ends, what it
// left behind. Nothing of one job reaches the next: each job starts from the
// tokens the home had when the queue started (those are what token.txt
// keeps at any close), with empty global variables, trusting only the sites
// its own steps name, on a page of its own that closes when it ends (with
// [Queue] Isolation=context in a browser context of its own, so cookies and
// storage go with it). Window thread only.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/run_outcome.h"
#include "cdp/separate_page.h"
#include "evidence/page_evidence.h"
#include "queue/job_table.h"

class Host;

class JobRunner {
 public:
  using Ended = std::function<void(long long id, const JobOutcome& outcome)>;
  // Runs the jobs in `host`, which outlives it; `ended` hears of each job's
  // end, on the window thread.
  JobRunner(Host& host, Ended ended);
  ~JobRunner();
  JobRunner(const JobRunner&) = delete;
  JobRunner& operator=(const JobRunner&) = delete;

  // Takes over what the end of a script means: the job's end, or, for a
  // failure no job can survive (the browser gone), the host's close. Page
  // script's Quit ends the job, not the host. The host's close and a
  // relaunched browser are told to the running job.
  void install();
  // Starts the job; a job that cannot start (no such command file) ends at
  // once, failed, through `ended`.
  void begin(const QueuedJob& job);

  // `held` is asked before each step of a job: once it answers false the
  // job is dropped there. `dropped` hears of each dropped job.
  using Dropped = std::function<void(long long id)>;
  void set_lease_check(std::function<bool()> held, Dropped dropped);
  // Stops job `id` without an outcome, because this host can no longer be
  // sure it is its own: no further step runs, nothing is written for it,
  // and `dropped` hears of it. A step under way when this comes is left to
  // end; the job is dropped before the next.
  void drop(long long id);

 private:
  void finish();
  void fail_at_start(const std::string& message);
  void on_failure(lw::ExitStatus kind);
  void on_quit();
  void on_close();
  void on_session_restored();
  // The running job's page; false when the browser cannot open one (the
  // host then ends and the job goes back to the queue). A browser lost
  // meanwhile is no failure: its relaunch opens the page.
  bool open_page();
  void close_page();
  // What page script left in the host itself: global variables and the
  // sites trusted for the steps.
  void forget_job_state();
  // Evidence goes to the host's own run folder again.
  void restore_evidence_folder();
  std::string load_steps(const QueuedJob& job);

  struct Running {
    long long id = 0;
    std::chrono::system_clock::time_point started;
  };
  bool step_allowed();

  Host& host_;
  Ended ended_;
  std::function<bool()> lease_held_;
  Dropped dropped_;
  std::optional<Running> job_;
  std::optional<std::vector<std::string>> home_tokens_;  // token lines when the first job began
  std::optional<SeparatePage> page_;  // the running job's page, while it is open
  std::optional<EvidenceFolder> host_evidence_;  // the host's own folder while a job's is used
};

// Token lines a job leaves for its caller: those it set or changed, never a
// secret's ("secret_..."/"pw_...").
std::vector<std::string> ResultTokenLines(const std::vector<std::string>& before,
                                          const std::vector<std::string>& after);
// `lines` with each "name=value" of `extra` set over the entry of that name
// (names match without regard to ASCII case), else appended.
std::vector<std::string> TokenLinesWith(std::vector<std::string> lines, const std::vector<std::string>& extra);
