#include "platform/console.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <utility>

namespace lw {
namespace {

long long now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// A status line longer than the terminal would wrap and break the redraw.
constexpr size_t kStatusWidth = 100;
constexpr long long kRedrawEveryMs = 200;

}  // namespace

Console& Console::instance() {
  static Console console;
  return console;
}

Console::Console() : m_tty(isatty(STDOUT_FILENO) == 1) { m_memo.push_back("Memo1"); }

void Console::print_line(const std::string& line) {
  if (!m_echo) return;
  if (m_status_shown) std::fputs("\r\x1b[K", stdout);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  m_status_shown = false;
  redraw_status_locked(true);
  std::fflush(stdout);
}

void Console::keep_memo_line_locked(std::string line) {
  m_memo.push_back(std::move(line));
  while (m_memo.size() > kMemoLines) m_memo.pop_front();
}

void Console::memo_append(const std::string& line) {
  std::lock_guard<std::mutex> g(m_lock);
  print_line(line);
  keep_memo_line_locked(line);
}

void Console::memo_set_text(const std::string& text) {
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

void Console::set_status(const std::string& text) {
  std::lock_guard<std::mutex> g(m_lock);
  m_status = text;
  redraw_status_locked(false);
}

void Console::redraw_status_locked(bool force) {
  if (!m_tty || !m_echo || m_status.empty()) return;
  const long long now = now_ms();
  if (!force && now - m_last_draw_ms < kRedrawEveryMs) return;
  m_last_draw_ms = now;
  std::string shown = m_status.substr(0, kStatusWidth);
  for (char& c : shown)
    if (c == '\r' || c == '\n') c = ' ';
  std::fputs("\r\x1b[K", stdout);
  std::fwrite(shown.data(), 1, shown.size(), stdout);
  std::fflush(stdout);
  m_status_shown = true;
}

std::string Console::status() const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_status;
}

void Console::message_box(const std::string& text) {
  std::lock_guard<std::mutex> g(m_lock);
  if (!m_echo) return;
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

void Console::set_echo(bool on) {
  std::lock_guard<std::mutex> g(m_lock);
  m_echo = on;
}

}  // namespace lw
