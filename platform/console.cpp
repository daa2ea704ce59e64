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
Console::Console() : m_tty(isatty(STDOUT_FILENO) == 1) {
  m_memo.push_back("Memo1");
  SetLogEcho([](const std::string& line) { Console::instance().set_status(line); }, m_tty);
  SetBeforeStandardError([] { Console::instance().make_way_for_standard_error(); });
  std::atexit([] { Console::instance().finish(); });
  if (m_tty) return;
  m_out.reserve(kOutBlockBytes);
  EventLoop::instance().set_idle_hook([] { Console::instance().flush(); });
}

void Console::print_line(const std::string& line) {
  if (!m_echo || m_quiet) return;
  if (!m_tty) return write_out_locked(line);
  if (m_status_shown) std::fputs("\r\x1b[K", stdout);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  m_status_shown = false;
  redraw_status_locked(true);
  std::fflush(stdout);
}

void Console::clear_status_locked() {
  if (!m_status_shown) return;
  std::fputs("\r\x1b[K", stdout);
  std::fflush(stdout);
  m_status_shown = false;
}

// A reader of standard output that went away (`lanternworks | head -1`)
// must not end the run: its tokens, files and database work still matter.
// Told once; what the page prints is dropped from then on.
void Console::write_stdout_locked(std::string_view text) {
  if (m_out_closed) return;
  std::clearerr(stdout);
  std::fwrite(text.data(), 1, text.size(), stdout);
  const bool failed = std::fflush(stdout) != 0 || std::ferror(stdout);
  if (!failed || errno != EPIPE) return;
  m_out_closed = true;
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
  m_out += line;
  m_out += '\n';
  // Only the window thread is sure to reach an idle moment soon.
  if (m_out.size() >= kOutBlockBytes || !EventLoop::instance().on_window_thread()) flush_locked();
}

void Console::flush_locked() {
  if (m_out.empty()) return;
  write_stdout_locked(m_out);
  m_out.clear();
  // One huge line must not keep its buffer for the rest of the run.
  if (m_out.capacity() > 4 * kOutBlockBytes) {
    m_out.shrink_to_fit();
    m_out.reserve(kOutBlockBytes);
  }
}

void Console::flush() {
  std::lock_guard<std::mutex> g(m_lock);
  flush_locked();
}

void Console::make_way_for_standard_error() {
  std::lock_guard<std::mutex> g(m_lock);
  flush_locked();
  if (!m_status_shown) return;
  clear_status_locked();
  // Counted as a draw: the redraw waits, so it cannot land before the line
  // it made way for.
  m_last_draw_ms = now_ms();
  draw_later_locked();
}

void Console::finish() {
  std::lock_guard<std::mutex> g(m_lock);
  flush_locked();
  clear_status_locked();
  m_finished = true;
}

void Console::keep_memo_line_locked(std::string line) {
  m_memo.push_back(std::move(line));
  while (m_memo.size() > kMemoLines) m_memo.pop_front();
}

// Everything below shows on the terminal or to page script, so typed text
// and secret values are hidden on the way in.
void Console::append_line(const std::string& raw) {
  const std::string line = Redacted(raw);
  std::lock_guard<std::mutex> g(m_lock);
  print_line(line);
  keep_memo_line_locked(line);
}

void Console::append_page_line(std::string_view prefix, std::string_view text) {
  if (text.size() <= kLogExcerptBytes) return append_line(std::string(prefix).append(text));
  const std::string shown = Redacted(std::string(prefix).append(text));
  std::string kept = Redacted(std::string(prefix) + LogExcerpt(text));
  std::lock_guard<std::mutex> g(m_lock);
  print_line(shown);
  keep_memo_line_locked(std::move(kept));
}

void Console::memo_set_text(const std::string& raw) {
  const std::string text = Redacted(raw);
  std::lock_guard<std::mutex> g(m_lock);
  m_memo.clear();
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
  std::lock_guard<std::mutex> g(m_lock);
  return std::vector<std::string>(m_memo.begin(), m_memo.end());
}

std::string Console::memo_text() const {
  std::lock_guard<std::mutex> g(m_lock);
  std::string out;
  for (const auto& line : m_memo) out += line + "\r\n";
  return out;
}

// Kept as it came and hidden when shown: most lines are never drawn, and
// the status line is the host's most frequent caller.
void Console::set_status(const std::string& text) {
  std::lock_guard<std::mutex> g(m_lock);
  m_status = text;
  if (m_step.empty()) redraw_status_locked(false);
}

bool Console::status_shown_on_terminal_locked() const { return m_tty && m_echo && !m_quiet && !m_finished; }

void Console::redraw_status_locked(bool force) {
  if (!status_shown_on_terminal_locked()) return;
  if (!force && now_ms() - m_last_draw_ms < kRedrawEveryMs) {
    draw_later_locked();
    return;
  }
  draw_status_locked();
}

// A step that starts right after another must still show, even when
// nothing else happens for a long time (a pause), so a change that comes
// too soon is drawn by a small thread once the pause is over.
void Console::draw_later_locked() {
  m_draw_pending = true;
  if (m_drawer_started) {
    m_draw_wake.notify_one();
    return;
  }
  m_drawer_started = true;
  std::thread([this] {
    std::unique_lock<std::mutex> g(m_lock);
    for (;;) {
      m_draw_wake.wait(g, [this] { return m_draw_pending; });
      const auto due = std::chrono::milliseconds(m_last_draw_ms + kRedrawEveryMs - now_ms());
      if (due.count() > 0) {
        m_draw_wake.wait_for(g, due);
        continue;  // pending may have been drawn meanwhile; look again
      }
      if (status_shown_on_terminal_locked()) draw_status_locked();
      m_draw_pending = false;
    }
  }).detach();
}

void Console::draw_status_locked() {
  m_draw_pending = false;
  const std::string text = m_step.empty() ? Redacted(m_status) : m_step;
  if (text.empty()) return;
  m_last_draw_ms = now_ms();
  std::string shown = text.substr(0, kStatusWidth);
  for (char& c : shown)
    if (c == '\r' || c == '\n') c = ' ';
  std::fputs("\r\x1b[K", stdout);
  std::fwrite(shown.data(), 1, shown.size(), stdout);
  std::fflush(stdout);
  m_status_shown = true;
}

std::string Console::status() const {
  std::lock_guard<std::mutex> g(m_lock);
  return Redacted(m_status);
}

void Console::set_step(const std::string& raw) {
  std::string text = Redacted(raw);
  std::lock_guard<std::mutex> g(m_lock);
  if (m_step == text) return;
  m_step = std::move(text);
  // Drawn at once, unlike log lines: a throttled redraw could still show an
  // earlier step while this one fails.
  redraw_status_locked(true);
}

std::string Console::step() const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_step;
}

void Console::set_quiet(bool on) {
  std::lock_guard<std::mutex> g(m_lock);
  m_quiet = on;
}

bool Console::quiet() const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_quiet;
}

void Console::page_output(const std::string& raw) {
  const std::string line = Redacted(raw);
  std::lock_guard<std::mutex> g(m_lock);
  if (!m_echo || !m_quiet) return;
  if (!m_tty) return write_out_locked(line);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void Console::message_box(const std::string& raw) {
  const std::string text = Redacted(raw);
  std::lock_guard<std::mutex> g(m_lock);
  if (!m_echo) return;
  flush_locked();  // both streams often end in one file: keep their order
  clear_status_locked();
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  redraw_status_locked(true);
}

void Console::set_echo(bool on) {
  std::lock_guard<std::mutex> g(m_lock);
  m_echo = on;
}

}  // namespace lw

void ShowMessageBox(const std::string& text) {
  lw::Console::instance().message_box(text);
  WriteLog("MessageBox: " + text);
}
