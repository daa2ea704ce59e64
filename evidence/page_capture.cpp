/*
 * Takes the screenshot first and then the page's facts with one script call, against a single
 * deadline. A part that fails adds its reason to missing and the rest goes on, so the caller gets
 * a capture even when the page gives nothing.
 */
#include "evidence/page_capture.h"

#include <algorithm>
#include <chrono>
#include <exception>

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kPageParts = "html, title and failed requests";
// A call given less than this would only time out.
constexpr int kShortestCallMs = 50;

void AddMissing(std::string& missing, const std::string& part, const std::string& why) {
  if (!missing.empty()) missing += "; ";
  missing += part + ": " + why;
}

}  // namespace

PageCapture CaptureWithoutPage(const EvidenceSource& source, const std::string& why) {
  PageCapture capture;
  AddMissing(capture.missing, std::string("screenshot, ") + kPageParts, why);
  capture.console = source.console_lines();
  return capture;
}

PageCapture CapturePage(EvidenceSource& source, int budget_ms) {
  if (const std::string why = source.unreachable_reason(); !why.empty()) return CaptureWithoutPage(source, why);
  PageCapture capture;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(budget_ms);
  try {
    // With a budget of 2000 a screenshot that times out at 1200 leaves about 800 for the facts; a
    // budget of 1200 or less may be used up here.
    capture.png = source.screenshot_png(std::min(kScreenshotLimitMs, budget_ms));
  } catch (const std::exception& e) {
    AddMissing(capture.missing, "screenshot", e.what());
  }
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  // Asked again because the browser may have been lost during the screenshot.
  if (const std::string why = source.unreachable_reason(); !why.empty()) {
    AddMissing(capture.missing, kPageParts, why);
  } else if (left < kShortestCallMs) {
    AddMissing(capture.missing, kPageParts, "no time left within " + std::to_string(budget_ms) + " ms");
  } else {
    try {
      capture.facts = ReadPageFacts(source.evaluate(PageFactsScript(), static_cast<int>(left)));
      if (!capture.facts) AddMissing(capture.missing, kPageParts, "the page's answer was unreadable");
    } catch (const std::exception& e) {
      AddMissing(capture.missing, kPageParts, e.what());
    }
  }
  // Read last, so that lines logged during the calls above can still be in the tail.
  capture.console = source.console_lines();
  return capture;
}
