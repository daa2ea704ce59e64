#pragma once
// Evidence of the page at every failure, for runs nobody watches (cron,
// CI): when a failure is reported while the host has a page, one look at
// the page is taken on the window thread and kept in the run's folder as
// failure-<n>.png (the viewport), failure-<n>.html (the DOM) and
// failure-<n>.json (the failure, address, title, console tail, failed
// requests, and what could not be taken), then noted in the run outcome
// (base/run_evidence.h). With [Report] Evidence=steps a screenshot also
// follows every step. Evidence never changes a run's outcome: what goes
// wrong while it is taken is logged, never reported.
// Window thread, unless a member says otherwise.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/run_outcome.h"
#include "evidence/evidence_mode.h"
#include "evidence/evidence_source.h"
#include "evidence/page_capture.h"

// Where evidence goes: a run's folder and how many failure-<n> it holds.
struct EvidenceFolder {
  std::string path;  // ending in '/'; "" = nothing is taken
  int taken = 0;
};

class PageEvidence {
 public:
  // `source` is the owner's and outlives this.
  explicit PageEvidence(EvidenceSource& source) : source_(source) {}
  PageEvidence(const PageEvidence&) = delete;
  PageEvidence& operator=(const PageEvidence&) = delete;

  // Any thread.
  void set_mode(EvidenceMode mode) { mode_ = mode; }
  // The run's folder from now on (a queued job's, then the host's again).
  // Any thread.
  void set_folder(EvidenceFolder folder);
  EvidenceFolder folder() const;
  // The host has a page: failures from now on get evidence. Those before
  // (config.ini, a browser that never started) have no page to show.
  void page_ready();
  // The host closes: nothing is taken from now on.
  void stop();

  // Any thread (the failure listener): queues the failure and posts a
  // window task to take it. Never waits for the page.
  void on_failure(const lw::Failure& failure);
  // Takes what is queued now; failures queued together share one look at
  // the page. Whatever is about to close or drop the browser calls it
  // first, while the page is still there.
  void take_queued();
  // The same without asking the page, whose browser is gone: the address
  // and the console tail, `why` for the rest.
  void take_queued_without_page(const std::string& why);
  // After each step: with Evidence=steps, step-<number>.png.
  void step_ended();

 private:
  struct Queued {
    lw::Failure failure;
    int step = 0;
  };
  void take(const std::string& why);
  void save(const std::vector<Queued>& batch, const std::string& folder, int first, const PageCapture& capture);
  // The folder to write into now; "" when nothing may be taken.
  std::string open_folder() const;

  EvidenceSource& source_;
  std::atomic<EvidenceMode> mode_{EvidenceMode::kFailures};
  mutable std::mutex lock_;
  EvidenceFolder folder_;        // guarded by lock_
  bool ready_ = false;           // guarded by lock_
  bool stopped_ = false;         // guarded by lock_
  std::vector<Queued> queued_;   // guarded by lock_
  bool posted_ = false;          // guarded by lock_: a task to take them is on its way
  std::string last_url_;         // the address the page last gave
  // Posted work outlives nothing: it holds this weakly.
  std::shared_ptr<PageEvidence*> self_ = std::make_shared<PageEvidence*>(this);
};
