#include "platform/console.h"

#include "base/log.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <utility>

#include "base/log_redaction.h"
#include "base/standard_error.h"
#include "platform/event_loop.h"

namespace lw {
namespace {

long long now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// A status line longer than the terminal would wrap and break the redraw.
constexpr size_t kStatusWidth = 100;
constexpr long long kRedrawEveryMs = 200;
// Lines kept before a block is written; big enough that a console flood
// costs a write per hundred lines or so.
constexpr size_t kOutBlockBytes = 64 * 1024;

}  // namespace

Console& Console::instance() {
  // One per process, like the terminal it draws on. Never destroyed: the
  // drawer thread may still hold it while the process ends.
  static Console* console = new Console;
  return *console;
}

// Every log line shows on the status line from the moment a console exists.
Console::Console() : tty_(isatty(STDOUT_FILENO) == 1) {
  memo_.push_back("Memo1");
  SetLogEcho([](const std::string& line) { Console::instance().set_status(line); }, tty_);
  SetBeforeStandardError([] { Console::instance().make_way_for_standard_error(); });
  std::atexit([] { Console::instance().finish(); });
  if (tty_) return;
  out_.reserve(kOutBlockBytes);
  EventLoop::instance().set_idle_hook([] { Console::instance().flush(); });
}

void Console::print_line(const std::string& line) {
  if (!echo_ || quiet_) return;
  if (!tty_) return write_out_locked(line);
  if (status_shown_) std::fputs("\r\x1b[K", stdout);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  status_shown_ = false;
  redraw_status_locked(true);
  std::fflush(stdout);
}

void Console::clear_status_locked() {
  if (!status_shown_) return;
  std::fputs("\r\x1b[K", stdout);
  std::fflush(stdout);
  status_shown_ = false;
}

// A reader of standard output that went away (`lanternworks | head -1`)
// must not end the run: its tokens, files and database work still matter.
// Told once; what the page prints is dropped from then on.
void Console::write_stdout_locked(std::string_view text) {
  if (out_closed_) return;
  std::clearerr(stdout);
  std::fwrite(text.data(), 1, text.size(), stdout);
  const bool failed = std::fflush(stdout) != 0 || std::ferror(stdout);
  if (!failed || errno != EPIPE) return;
  out_closed_ = true;
  constexpr std::string_view kGone = "lanternworks: standard output was closed; the run goes on without it\n";
  std::fwrite(kGone.data(), 1, kGone.size(), stderr);
  std::fflush(stderr);
}

void Console::write_out_locked(const std::string& line) {
  // A line bigger than a block goes out as it is rather than copied.
  if (line.size() >= kOutBlockBytes) {
    flush_locked();
    write_stdout_locked(line);
    write_stdout_locked("\n");
    return;
  }
  out_ += line;
  out_ += '\n';
  // Only the window thread is sure to reach an idle moment soon.
  if (out_.size() >= kOutBlockBytes || !EventLoop::instance().on_window_thread()) flush_locked();
}

void Console::flush_locked() {
  if (out_.empty()) return;
  write_stdout_locked(out_);
  out_.clear();
  // One huge line must not keep its buffer for the rest of the run.
  if (out_.capacity() > 4 * kOutBlockBytes) {
    out_.shrink_to_fit();
    out_.reserve(kOutBlockBytes);
  }
}

void Console::flush() {
  std::lock_guard<std::mutex> g(lock_);
  flush_locked();
}

void Console::make_way_for_standard_error() {
  std::lock_guard<std::mutex> g(lock_);
  flush_locked();
  if (!status_shown_) return;
  clear_status_locked();
  // Counted as a draw: the redraw waits, so it cannot land before the line
  // it made way for.
  last_draw_ms_ = now_ms();
  draw_later_locked();
}

void Console::finish() {
  std::lock_guard<std::mutex> g(lock_);
  flush_locked();
  clear_status_locked();
  finished_ = true;
}

void Console::keep_memo_line_locked(std::string line) {
  memo_.push_back(std::move(line));
  while (memo_.size() > kMemoLines) memo_.pop_front();
}

// Everything below shows on the terminal or to page script, so typed text
// and secret values are hidden on the way in.
void Console::append_line(const std::string& raw) {
  const std::string line = Redacted(raw);
  std::lock_guard<std::mutex> g(lock_);
  print_line(line);
  keep_memo_line_locked(line);
}

void Console::append_page_line(std::string_view prefix, std::string_view text) {
  if (text.size() <= kLogExcerptBytes) return append_line(std::string(prefix).append(text));
  const std::string shown = Redacted(std::string(prefix).append(text));
  std::string kept = Redacted(std::string(prefix) + LogExcerpt(text));
  std::lock_guard<std::mutex> g(lock_);
  print_line(shown);
  keep_memo_line_locked(std::move(kept));
}

void Console::memo_set_text(const std::string& raw) {
  const std::string text = Redacted(raw);
  std::lock_guard<std::mutex> g(lock_);
  memo_.clear();
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    print_line(line);
    keep_memo_line_locked(std::move(line));
    if (end == text.size()) break;
    start = end + ((text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1);
    if (start == text.size()) break;
  }
}

std::vector<std::string> Console::memo_lines() const {
  std::lock_guard<std::mutex> g(lock_);
  return std::vector<std::string>(memo_.begin(), memo_.end());
}

std::string Console::memo_text() const {
  std::lock_guard<std::mutex> g(lock_);
  std::string out;
  for (const auto& line : memo_) out += line + "\r\n";
  return out;
}

// Kept as it came and hidden when shown: most lines are never drawn, and
// the status line is the host's most frequent caller.
void Console::set_status(const std::string& text) {
  std::lock_guard<std::mutex> g(lock_);
  status_ = text;
  if (step_.empty()) redraw_status_locked(false);
}

bool Console::status_shown_on_terminal_locked() const { return tty_ && echo_ && !quiet_ && !finished_; }

void Console::redraw_status_locked(bool force) {
  if (!status_shown_on_terminal_locked()) return;
  if (!force && now_ms() - last_draw_ms_ < kRedrawEveryMs) {
    draw_later_locked();
    return;
  }
  draw_status_locked();
}

// A step that starts right after another must still show, even when
// nothing else happens for a long time (a pause), so a change that comes
// too soon is drawn by a small thread once the pause is over.
void Console::draw_later_locked() {
  draw_pending_ = true;
  if (drawer_started_) {
    draw_wake_.notify_one();
    return;
  }
  drawer_started_ = true;
  std::thread([this] {
    std::unique_lock<std::mutex> g(lock_);
    for (;;) {
      draw_wake_.wait(g, [this] { return draw_pending_; });
      const auto due = std::chrono::milliseconds(last_draw_ms_ + kRedrawEveryMs - now_ms());
      if (due.count() > 0) {
        draw_wake_.wait_for(g, due);
        continue;  // pending may have been drawn meanwhile; look again
      }
      if (status_shown_on_terminal_locked()) draw_status_locked();
      draw_pending_ = false;
    }
  }).detach();
}

void Console::draw_status_locked() {
  draw_pending_ = false;
  const std::string text = step_.empty() ? Redacted(status_) : step_;
  if (text.empty()) return;
  last_draw_ms_ = now_ms();
  std::string shown = text.substr(0, kStatusWidth);
  for (char& c : shown)
    if (c == '\r' || c == '\n') c = ' ';
  std::fputs("\r\x1b[K", stdout);
  std::fwrite(shown.data(), 1, shown.size(), stdout);
  std::fflush(stdout);
  status_shown_ = true;
}

std::string Console::status() const {
  std::lock_guard<std::mutex> g(lock_);
  return Redacted(status_);
}

void Console::set_step(const std::string& raw) {
  std::string text = Redacted(raw);
  std::lock_guard<std::mutex> g(lock_);
  if (step_ == text) return;
  step_ = std::move(text);
  // Drawn at once, unlike log lines: a throttled redraw could still show an
  // earlier step while this one fails.
  redraw_status_locked(true);
}

std::string Console::step() const {
  std::lock_guard<std::mutex> g(lock_);
  return step_;
}

void Console::set_quiet(bool on) {
  std::lock_guard<std::mutex> g(lock_);
  quiet_ = on;
}

bool Console::quiet() const {
  std::lock_guard<std::mutex> g(lock_);
  return quiet_;
}

void Console::page_output(const std::string& raw) {
  const std::string line = Redacted(raw);
  std::lock_guard<std::mutex> g(lock_);
  if (!echo_ || !quiet_) return;
  if (!tty_) return write_out_locked(line);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void Console::message_box(const std::string& raw) {
  const std::string text = Redacted(raw);
  std::lock_guard<std::mutex> g(lock_);
  if (!echo_) return;
  flush_locked();  // both streams often end in one file: keep their order
  clear_status_locked();
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  redraw_status_locked(true);
}

void Console::set_echo_for_testing(bool on) {
  std::lock_guard<std::mutex> g(lock_);
  echo_ = on;
}

}  // namespace lw

void ShowMessageBox(const std::string& text) {
  lw::Console::instance().message_box(text);
  WriteLog("MessageBox: " + text);
}
