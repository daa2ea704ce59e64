#pragma once
// [Report] Evidence: what the host keeps of the page for whoever reads a run
// after it ended.
enum class EvidenceMode {
  kFailures,  // at every failure: a screenshot, the DOM, address, title, console tail, failed requests
  kSteps,     // the same, and a screenshot after every step
  kOff,       // nothing
};
