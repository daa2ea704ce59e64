#include "evidence/page_evidence.h"

#include <chrono>
#include <exception>
#include <filesystem>
#include <utility>

#include "base/log.h"
#include "base/log_redaction.h"
#include "base/run_evidence.h"
#include "base/step_record.h"
#include "evidence/evidence_files.h"
#include "platform/event_loop.h"

namespace {

// A step's screenshot waits no longer than this: the next step is held.
constexpr int kStepScreenshotLimitMs = 1500;
// A page that fails in a loop (a bridge call retried for ever) must neither
// fill the disk with pictures nor spend the run looking at itself: later
// failures keep the address and console tail only.
constexpr int kMostFailuresLookedAt = 20;

// `file` in `folder`, or "" with the reason added to `missing`.
std::string Written(const std::string& folder, const std::string& file, std::string_view bytes,
                    const char* part, std::string& missing) {
  try {
    WriteEvidenceFile(folder + file, bytes);
    return file;
  } catch (const std::exception& e) {
    missing += std::string(missing.empty() ? "" : "; ") + part + ": " + e.what();
    return "";
  }
}

long long MsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

void PageEvidence::set_folder(EvidenceFolder folder) {
  std::lock_guard<std::mutex> guard(lock_);
  folder_ = std::move(folder);
}

EvidenceFolder PageEvidence::folder() const {
  std::lock_guard<std::mutex> guard(lock_);
  return folder_;
}

void PageEvidence::page_ready() {
  std::lock_guard<std::mutex> guard(lock_);
  ready_ = true;
}

void PageEvidence::stop() {
  std::lock_guard<std::mutex> guard(lock_);
  stopped_ = true;
  queued_.clear();
}

std::string PageEvidence::open_folder() const {
  std::lock_guard<std::mutex> guard(lock_);
  return ready_ && !stopped_ ? folder_.path : "";
}

void PageEvidence::on_failure(const lw::Failure& failure) {
  try {
    if (mode_ == EvidenceMode::kOff || open_folder().empty()) return;
    Queued item{failure, lw::StepOfFailure(failure.place)};
    {
      std::lock_guard<std::mutex> guard(lock_);
      queued_.push_back(std::move(item));
      if (std::exchange(posted_, true)) return;
    }
    lw::EventLoop::instance().post([alive = std::weak_ptr<PageEvidence*>(self_)] {
      if (const auto self = alive.lock()) (*self)->take_queued();
    });
  } catch (...) {
    // Only memory can run out here; evidence never changes the run's outcome.
  }
}

void PageEvidence::take_queued() { take(""); }

void PageEvidence::take_queued_without_page(const std::string& why) { take(why); }

void PageEvidence::take(const std::string& why) {
  std::vector<Queued> batch;
  std::string folder;
  int first = 0;
  {
    std::lock_guard<std::mutex> guard(lock_);
    batch.swap(queued_);
    posted_ = false;
    if (batch.empty() || stopped_ || folder_.path.empty()) return;
    folder = folder_.path;
    // Numbered now: a failure met while this one is taken (the capture
    // waits on the loop) is taken in a nested call and must not reuse them.
    first = folder_.taken + 1;
    folder_.taken += static_cast<int>(batch.size());
  }
  try {
    const auto start = std::chrono::steady_clock::now();
    const PageCapture capture =
        !why.empty()                     ? CaptureWithoutPage(source_, why)
        : first > kMostFailuresLookedAt ? CaptureWithoutPage(source_, "not taken after the first " +
                                                                           std::to_string(kMostFailuresLookedAt) +
                                                                           " failures of the run")
                                         : CapturePage(source_);
    save(batch, folder, first, capture);
    WriteLog("Evidence: failure-" + std::to_string(first) + " taken in " + std::to_string(MsSince(start)) + " ms" +
             (capture.missing.empty() ? "" : "; missing " + capture.missing));
  } catch (const std::exception& e) {
    WriteLog(std::string("Evidence: failure-") + std::to_string(first) + " not taken: " + e.what());
  } catch (...) {
    // Evidence never changes the run's outcome, whatever failed in it.
    WriteLog("Evidence: failure-" + std::to_string(first) + " not taken");
  }
}

void PageEvidence::save(const std::vector<Queued>& batch, const std::string& folder, int first,
                        const PageCapture& capture) {
  std::filesystem::create_directories(folder);
  const std::string stem = "failure-" + std::to_string(first);
  std::string missing = capture.missing;
  const std::string png = capture.png.empty() ? "" : Written(folder, stem + ".png", capture.png, "screenshot", missing);
  std::string html, url, title;
  std::vector<std::string> failedRequests;
  if (capture.facts) {
    html = Written(folder, stem + ".html", InertSavedPage(lw::Redacted(capture.facts->html)), "html", missing);
    url = last_url_ = capture.facts->url;
    title = capture.facts->title;
    failedRequests = capture.facts->failed_requests;
  } else {
    url = lw::PageUrl();
    if (url.empty()) url = last_url_;
  }
  for (std::size_t i = 0; i < batch.size(); ++i) {
    lw::EvidenceEntry entry{.name = "failure-" + std::to_string(first + static_cast<int>(i)),
                            .place = batch[i].failure.place,
                            .message = batch[i].failure.message,
                            .step = batch[i].step,
                            .url = url,
                            .title = title,
                            .screenshot = png,
                            .html = html,
                            .console = capture.console,
                            .failed_requests = failedRequests,
                            .missing = missing};
    WriteEvidenceFile(folder + entry.name + ".json", EvidenceJson(entry));
    lw::NoteEvidence(std::move(entry));
  }
}

void PageEvidence::step_ended() {
  if (mode_ != EvidenceMode::kSteps) return;
  const std::string folder = open_folder();
  const int step = lw::LastStepBegun();
  if (folder.empty() || step == 0 || !source_.unreachable_reason().empty()) return;
  const std::string file = "step-" + std::to_string(step) + ".png";
  try {
    const std::string png = source_.screenshot_png(kStepScreenshotLimitMs);
    std::filesystem::create_directories(folder);
    WriteEvidenceFile(folder + file, png);
    lw::NoteStepScreenshot(file);
  } catch (const std::exception& e) {
    WriteLog("Evidence: " + file + " not taken: " + e.what());
  } catch (...) {
    // A picture that could not be taken must not stop the script.
    WriteLog("Evidence: " + file + " not taken");
  }
}
