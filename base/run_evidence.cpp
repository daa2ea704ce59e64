#include "base/run_evidence.h"

#include <mutex>

namespace lw {
namespace {

struct Kept {
  std::mutex lock;
  std::vector<EvidenceEntry> entries;  // guarded by lock
};

Kept& TheKept() {
  static Kept kept;
  return kept;
}

}  // namespace

void NoteEvidence(EvidenceEntry entry) {
  try {
    Kept& k = TheKept();
    std::lock_guard<std::mutex> guard(k.lock);
    k.entries.push_back(std::move(entry));
  } catch (...) {
    // Only memory can run out here; evidence never changes a run's outcome.
  }
}

std::vector<EvidenceEntry> Evidence() {
  Kept& k = TheKept();
  std::lock_guard<std::mutex> guard(k.lock);
  return k.entries;
}

void ResetEvidence() {
  Kept& k = TheKept();
  std::lock_guard<std::mutex> guard(k.lock);
  k.entries.clear();
}

}  // namespace lw
