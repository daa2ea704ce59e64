#pragma once
// The console front end that stands in for the desktop window: the memo's
// lines go to standard output as they are appended, the status line is one
// redrawn line on a terminal (not printed otherwise), and a message box
// prints to standard error without waiting for anyone.
//
// Into a file or a pipe, lines leave in blocks: a flood of console lines
// would otherwise cost one write per line. A block goes out when it is
// full, when the window thread has nothing left to do, when flush() is
// called (a step starts, the host ends), before anything goes to standard
// error, and at once for a line from any other thread, so a reader still
// sees every line promptly and a normal exit loses none.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace lw {

class Console {
 public:
  static Console& instance();

  // The memo keeps what a display would show: its last lines. Every line is
  // still echoed; older ones leave memory, so a long run stays the same size.
  static constexpr std::size_t kMemoLines = 1000;

  // Memo (window thread in practice; guarded anyway).
  void append_line(const std::string& line);
  // A memo line carrying text a page supplied: standard output gets it
  // whole, since whoever reads the run's output needs what the page said;
  // the memo in memory keeps prefix + LogExcerpt(text), so a page printing
  // megabytes cannot make it grow.
  void append_page_line(std::string_view prefix, std::string_view text);
  void memo_set_text(const std::string& text);  // replaces the whole memo
  std::vector<std::string> memo_lines() const;  // at most kMemoLines, oldest first
  std::string memo_text() const;  // those lines joined with CR LF

  // Status line; any thread. Redrawn at most a few times a second; a change
  // that comes too soon is drawn once the pause is over.
  void set_status(const std::string& text);
  std::string status() const;
  // What the terminal's status line shows while a step runs, in place of
  // the last log line; "" shows the log line again. Any thread.
  void set_step(const std::string& text);
  std::string step() const;

  // Quiet: standard output carries only what page script prints (see
  // page_output); memo lines and the status line are not shown.
  void set_quiet(bool on);
  // A line that page script printed. Shown only when quiet: otherwise the
  // memo's console line already carries it.
  void page_output(const std::string& line);

  // Prints "text" to standard error and returns at once.
  void message_box(const std::string& text);

  bool quiet() const;

  // Hands buffered lines to standard output now. Any thread.
  void flush();
  // Takes the status line off the terminal and hands on buffered lines:
  // a line to standard error comes next. The status line is drawn again a
  // moment later, once that line is out. Any thread.
  void make_way_for_standard_error();
  // The run is over: the status line leaves the terminal for good, so the
  // shell's prompt and the last lines stand alone. Any thread.
  void finish();

  // Tests silence standard output and error.
  void set_echo_for_testing(bool on);

 private:
  Console();
  void print_line(const std::string& line);
  void write_out_locked(const std::string& line);
  void flush_locked();
  void write_stdout_locked(std::string_view text);
  void redraw_status_locked(bool force);
  void draw_status_locked();
  void draw_later_locked();
  bool status_shown_on_terminal_locked() const;
  void clear_status_locked();

  mutable std::mutex lock_;
  void keep_memo_line_locked(std::string line);

  std::deque<std::string> memo_;     // guarded by lock_
  std::string out_;                  // guarded by lock_; lines not yet written
  bool out_closed_ = false;          // guarded by lock_; the reader of standard output went away
  std::string status_;               // guarded by lock_
  bool echo_ = true;                 // guarded by lock_
  bool tty_ = false;
  bool status_shown_ = false;        // guarded by lock_
  long long last_draw_ms_ = 0;       // guarded by lock_
  std::string step_;                 // guarded by lock_
  bool quiet_ = false;               // guarded by lock_
  bool draw_pending_ = false;        // guarded by lock_
  bool drawer_started_ = false;      // guarded by lock_
  bool finished_ = false;            // guarded by lock_
  std::condition_variable draw_wake_;  // the drawer thread waits here
};

}  // namespace lw

// The desktop's modal message box on a console: the text goes to standard
// error (nobody waits for a click) and into the log as "MessageBox: " + text.
void ShowMessageBox(const std::string& text);
