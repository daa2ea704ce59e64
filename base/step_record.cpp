#include "base/step_record.h"

#include <chrono>
#include <mutex>
#include <optional>

namespace lw {
namespace {

using Clock = std::chrono::steady_clock;

struct Record {
  std::mutex lock;
  std::vector<StepEntry> entries;      // guarded by lock
  std::optional<std::size_t> open;     // guarded by lock; index into entries
  std::string url;                     // guarded by lock
  Clock::time_point start = Clock::now();  // guarded by lock
};

Record& TheRecord() {
  static Record record;
  return record;
}

long long MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

bool EndOpenLocked(Record& r, StepOutcome outcome) {
  if (!r.open) return false;
  StepEntry& e = r.entries[*r.open];
  r.open.reset();
  e.duration_ms = MsSince(r.start) - e.start_ms;
  e.url = r.url;
  // A failure noted while it ran outlasts how it ended, except a loss that
  // makes it run again: its failures may be taken back once the re-run passes.
  if (e.outcome != StepOutcome::kFailed || outcome == StepOutcome::kInterrupted) e.outcome = outcome;
  return true;
}

// A place with a line ("cmd.txt:4") names a step; "include/x.js", "" or
// "config.ini [database]" do not, and fall on the step under way.
bool NamesAStep(const std::string& place) { return place.find(':') != std::string::npos; }

// The open entry when a failure at `place` falls on it; else null.
StepEntry* OpenEntryForLocked(Record& r, const std::string& place) {
  if (!r.open) return nullptr;
  StepEntry& e = r.entries[*r.open];
  return NamesAStep(place) && place != e.place() ? nullptr : &e;
}

StepEntry& AddLocked(Record& r, const std::string& file, int line, const std::string& kind, const std::string& text) {
  StepEntry e;
  e.number = static_cast<int>(r.entries.size()) + 1;
  e.file = file;
  e.line = line;
  e.kind = kind;
  e.text = text;
  r.entries.push_back(std::move(e));
  return r.entries.back();
}

}  // namespace

const char* StepOutcomeName(StepOutcome outcome) {
  switch (outcome) {
    case StepOutcome::kOk: return "ok";
    case StepOutcome::kFailed: return "failed";
    case StepOutcome::kInterrupted: return "interrupted";
    case StepOutcome::kSkipped: return "skipped";
    case StepOutcome::kRunning: break;
  }
  return "running";
}

void BeginStepEntry(const std::string& file, int line, const std::string& kind, const std::string& text) {
  try {
    Record& r = TheRecord();
    std::lock_guard<std::mutex> guard(r.lock);
    EndOpenLocked(r, StepOutcome::kOk);
    AddLocked(r, file, line, kind, text).start_ms = MsSince(r.start);
    r.open = r.entries.size() - 1;
  } catch (...) {
    // Only memory can run out here; the record must never stop a run.
  }
}

bool EndStepEntry(StepOutcome outcome) {
  Record& r = TheRecord();
  std::lock_guard<std::mutex> guard(r.lock);
  return EndOpenLocked(r, outcome);
}

void AddSkippedStepEntry(const std::string& file, int line, const std::string& kind, const std::string& text) {
  try {
    Record& r = TheRecord();
    std::lock_guard<std::mutex> guard(r.lock);
    AddLocked(r, file, line, kind, text).outcome = StepOutcome::kSkipped;
  } catch (...) {
    // As above.
  }
}

void NoteStepFailure(const std::string& place, const std::string& message) {
  try {
    Record& r = TheRecord();
    std::lock_guard<std::mutex> guard(r.lock);
    StepEntry* e = OpenEntryForLocked(r, place);
    if (!e || e->outcome == StepOutcome::kFailed) return;  // the first failure says what went wrong
    e->outcome = StepOutcome::kFailed;
    e->error = message;
  } catch (...) {
    // As above.
  }
}

void NotePageUrl(const std::string& url) {
  try {
    Record& r = TheRecord();
    std::lock_guard<std::mutex> guard(r.lock);
    r.url = url;
  } catch (...) {
    // As above.
  }
}

std::string PageUrl() {
  Record& r = TheRecord();
  std::lock_guard<std::mutex> guard(r.lock);
  return r.url;
}

void NoteStepScreenshot(const std::string& file) {
  try {
    Record& r = TheRecord();
    std::lock_guard<std::mutex> guard(r.lock);
    if (r.open) r.entries[*r.open].screenshot = file;
    else if (!r.entries.empty()) r.entries.back().screenshot = file;
  } catch (...) {
    // As above.
  }
}

std::vector<StepEntry> StepEntries() {
  Record& r = TheRecord();
  std::lock_guard<std::mutex> guard(r.lock);
  std::vector<StepEntry> entries = r.entries;
  // An open step is shown as it stands: its time so far, the page it is on.
  if (r.open) {
    StepEntry& e = entries[*r.open];
    e.duration_ms = MsSince(r.start) - e.start_ms;
    e.url = r.url;
  }
  return entries;
}

int StepOfFailure(const std::string& place) {
  Record& r = TheRecord();
  std::lock_guard<std::mutex> guard(r.lock);
  if (const StepEntry* e = OpenEntryForLocked(r, place)) return e->number;
  if (!NamesAStep(place)) return 0;
  for (auto it = r.entries.rbegin(); it != r.entries.rend(); ++it)
    if (it->start_ms >= 0 && it->place() == place) return it->number;
  return 0;
}

int LastStepBegun() {
  Record& r = TheRecord();
  std::lock_guard<std::mutex> guard(r.lock);
  for (auto it = r.entries.rbegin(); it != r.entries.rend(); ++it)
    if (it->start_ms >= 0) return it->number;
  return 0;
}

void ResetStepRecord() {
  Record& r = TheRecord();
  std::lock_guard<std::mutex> guard(r.lock);
  r.entries.clear();
  r.open.reset();
  r.start = Clock::now();
}

}  // namespace lw
