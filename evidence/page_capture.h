#pragma once
// One look at the page for the evidence of a failure, bounded in time: a
// page that does not answer costs at most the budget, and what could not be
// taken is said instead of waited for. Window thread only.
#include <optional>
#include <string>
#include <vector>

#include "evidence/evidence_source.h"
#include "evidence/page_facts.h"

struct PageCapture {
  std::string png;                 // PNG bytes; empty when not taken
  std::optional<PageFacts> facts;  // nullopt when not read
  std::vector<std::string> console;
  std::string missing;             // what could not be taken, and why; "" when nothing
};

inline constexpr int kCaptureBudgetMs = 2000;
// The screenshot's share of the budget: the rest is left for the DOM.
inline constexpr int kScreenshotLimitMs = 1200;

// The screenshot, then the facts, each waited for only while the budget
// lasts; the console tail always. Throws only when memory runs out.
PageCapture CapturePage(EvidenceSource& source, int budget_ms = kCaptureBudgetMs);
// The console tail alone: the page is not asked, `why` says so.
PageCapture CaptureWithoutPage(const EvidenceSource& source, const std::string& why);
