#pragma once
// The page of the host's CDP client as evidence is read from it: each
// request waits at most the time it is given, and a browser that is gone
// (or being closed by the host) is not asked at all. Window thread only.
#include "evidence/evidence_source.h"

class CdpClient;

class CdpEvidenceSource : public EvidenceSource {
 public:
  explicit CdpEvidenceSource(CdpClient& client) : client_(client) {}

  std::string unreachable_reason() const override;
  std::string screenshot_png(int timeout_ms) override;
  std::string evaluate(const std::string& script, int timeout_ms) override;
  std::vector<std::string> console_lines() const override;

 private:
  CdpClient& client_;
};
