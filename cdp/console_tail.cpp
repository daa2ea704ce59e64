#include "cdp/console_tail.h"

#include <optional>

#include "cdp/console_event.h"

namespace {

// Cut on a character boundary: the line is written into UTF-8 files.
std::string CutLine(std::string line) {
  if (line.size() <= ConsoleTail::kMaxEventBytes) return line;
  std::size_t end = ConsoleTail::kMaxEventBytes;
  while (end > 0 && (static_cast<unsigned char>(line[end]) & 0xC0) == 0x80) --end;
  line.resize(end);
  return line;
}

}  // namespace

void ConsoleTail::add(std::string_view event_text) {
  Slot fresh;
  const bool oversized = event_text.size() > kMaxEventBytes;
  if (oversized) {
    // Its cost is paid once here rather than a cut text that no longer parses.
    const std::optional<std::string> line = PageConsoleLine(std::string(event_text));
    if (!line) return;
    fresh.text = CutLine(*line);
    fresh.is_line = true;
  }
  std::lock_guard<std::mutex> guard(lock_);
  Slot& slot = slots_[next_];
  if (oversized) slot = std::move(fresh);
  else {
    slot.text.assign(event_text);  // reuses the slot's buffer
    slot.is_line = false;
  }
  next_ = (next_ + 1) % kLines;
  if (count_ < kLines) ++count_;
}

std::vector<std::string> ConsoleTail::lines() const {
  std::vector<Slot> kept;
  {
    std::lock_guard<std::mutex> guard(lock_);
    kept.reserve(count_);
    for (std::size_t i = 0; i < count_; ++i) kept.push_back(slots_[(next_ + kLines - count_ + i) % kLines]);
  }
  std::vector<std::string> out;
  out.reserve(kept.size());
  for (Slot& slot : kept) {
    if (slot.is_line) {
      out.push_back(std::move(slot.text));
    } else if (std::optional<std::string> line = PageConsoleLine(slot.text)) {
      out.push_back(CutLine(std::move(*line)));
    }
  }
  return out;
}

void ConsoleTail::clear() {
  std::lock_guard<std::mutex> guard(lock_);
  count_ = 0;
  next_ = 0;
}
