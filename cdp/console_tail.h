#pragma once
// The page's last console lines, kept for the evidence taken when something
// fails. A page may log thousands of lines a second, so an event costs one
// copy of its text into a ring slot; the lines are read out of the texts
// only when someone asks for them. Kept across a relaunch: a lost browser's
// last lines are what tells why it was lost. Any thread.
#include <array>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

class ConsoleTail {
 public:
  static constexpr std::size_t kLines = 50;
  // Longest event text kept as it came. A longer one (a page logging a
  // whole document) is read into its line at once, and the line cut to this.
  static constexpr std::size_t kMaxEventBytes = 8 * 1024;

  // A console event's whole message text (Runtime.consoleAPICalled or
  // Log.entryAdded).
  void add(std::string_view event_text);
  // The page's lines among the last kLines events, oldest first; the host's
  // own lines and texts that are no console event are left out.
  std::vector<std::string> lines() const;
  void clear();

 private:
  struct Slot {
    std::string text;
    bool is_line = false;  // already the line (an oversized event), not the event's text
  };
  mutable std::mutex lock_;
  std::array<Slot, kLines> slots_;  // guarded by lock_
  std::size_t next_ = 0;            // guarded by lock_; the slot the next event goes into
  std::size_t count_ = 0;           // guarded by lock_; slots in use, at most kLines
};
