#pragma once
// Where the evidence of a failure is read from: the page the host drives.
// The host's is a CdpEvidenceSource (evidence/cdp_evidence_source.h); tests
// use a fake. Window thread only.
#include <string>
#include <vector>

class EvidenceSource {
 public:
  virtual ~EvidenceSource() = default;

  // Why the page cannot be asked now ("the browser was lost"); "" when it can.
  virtual std::string unreachable_reason() const = 0;
  // A picture of the viewport as PNG bytes. Throws std::exception saying
  // why none came (no answer within `timeout_ms`, the browser lost, ...).
  virtual std::string screenshot_png(int timeout_ms) = 0;
  // Evaluates `script` in the page's main frame and returns its value as
  // text; throws like screenshot_png, and when the script threw.
  virtual std::string evaluate(const std::string& script, int timeout_ms) = 0;
  // The page's last console lines, oldest first; also when the page is gone.
  virtual std::vector<std::string> console_lines() const = 0;
};
