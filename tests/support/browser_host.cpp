/*
 * Runs a real browser and host for a test and tears both down again. Settings gathered before the
 * start are merged over defaults into the config text, which is written to the home before the
 * host is constructed on it. The waiting methods pump the event loop while they poll the log, the
 * memo or a script result, so the host's work goes on in the same thread. Teardown goes from the
 * connection to the browser, then to leftover processes found through /proc, and releases the host
 * last.
 */
#include "cdp/cdp_client.h"
#include "support/browser_host.h"

#include <dirent.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/host.h"
#include "cdp/cdp_connection.h"
#include "cdp/page_session.h"
#include "cdp/waits.h"
#include "platform/console.h"
#include "platform/event_loop.h"
#include "platform/process.h"
#include "support/host_binary.h"
#include "support/http_test_server.h"

namespace lwtest {

namespace {

constexpr const char* kTestBrowserArgs =
    "--no-first-run --disable-background-networking --disable-component-update --disable-sync "
    "--disable-gpu";

// The arguments in /proc cmdline are separated by NUL bytes, which the string keeps, so a search
// can match inside one argument but not across two joined by a space. A process that has gone
// meanwhile yields an empty string.
std::string ReadCmdline(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Kills the profile's processes and waits (bounded) until none is left:
// the next test must not find a browser still holding resources.
void KillProfileProcesses(const std::string& profile) {
  const std::string needle = "--user-data-dir=" + profile;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    // The scan is repeated after each round of kills, so processes that appear in between are
    // caught too. After 10 seconds it gives up without reporting it.
    auto pids = ProcessesWithArg(needle);
    if (pids.empty() || std::chrono::steady_clock::now() > deadline) return;
    for (int pid : pids) ::kill(pid, SIGKILL);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

std::vector<int> ProcessesWithArg(const std::string& needle) {
  std::vector<int> pids;
  DIR* dir = ::opendir("/proc");
  if (!dir) return pids;
  while (dirent* e = ::readdir(dir)) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    // Only entries that are a number to the last character are processes: "123" passes, "self"
    // parses as 0 and "12a" stops at the letter.
    if (pid <= 0 || *end != '\0') continue;
    std::string cmd = ReadCmdline(static_cast<int>(pid));
    // A zombie has an empty command line and needs no kill.
    if (cmd.find(needle) != std::string::npos) pids.push_back(static_cast<int>(pid));
  }
  ::closedir(dir);
  return pids;
}

BrowserHost::BrowserHost() {
  browser_port_ = FreeTcpPort();
  // The browser and the endpoint need different ports, so the second is drawn again until it
  // differs from the first.
  do http_port_ = FreeTcpPort();
  while (http_port_ == browser_port_);
}

BrowserHost::~BrowserHost() { shutdown(); }

void BrowserHost::set(const std::string& section, const std::string& key, const std::string& value) {
  extra_[section][key] = value;
}

std::string BrowserHost::config_text() const {
  std::map<std::string, std::map<std::string, std::string>> ini = {
      {"Browser",
       {{"ChromeExe", "/usr/bin/chromium"},
        {"Port", std::to_string(browser_port_)},
        {"SaveLog", "1"},
        {"ExtraArgs", kTestBrowserArgs}}},
      {"HTTPServer", {{"Port", std::to_string(http_port_)}}},
  };
  // Extra entries go in last and replace a default with the same section and key. Setting
  // HTTPServer/Port to 9000 writes Port=9000, while http_port() still returns the port drawn in
  // the constructor.
  for (const auto& [section, keys] : extra_)
    for (const auto& [key, value] : keys) ini[section][key] = value;
  std::string text;
  for (const auto& [section, keys] : ini) {
    text += "[" + section + "]\n";
    for (const auto& [key, value] : keys) text += key + "=" + value + "\n";
  }
  return text;
}

bool BrowserHost::start() {
  started_ = true;
  home_.write_config(config_text());
  host_ = std::make_unique<Host>();
  host_->construct(home_.path());
  host_->start_session();
  return host_->browser.ready;
}

bool BrowserHost::pump_until(const std::function<bool()>& done, int timeout_ms) {
  return lw::EventLoop::instance().spin_until(done, timeout_ms);
}

bool BrowserHost::log_contains(const std::string& text) const { return log().find(text) != std::string::npos; }

int BrowserHost::log_count(const std::string& text) const { return CountOf(log(), text); }

bool BrowserHost::wait_log(const std::string& text, int timeout_ms) {
  return wait_log_count(text, 1, timeout_ms);
}

bool BrowserHost::wait_log_count(const std::string& text, int count, int timeout_ms) {
  // The whole log is counted anew on each check, so occurrences from before the call count as
  // well.
  return pump_until([&] { return log_count(text) >= count; }, timeout_ms);
}

std::vector<std::string> BrowserHost::memo() const { return lw::Console::instance().memo_lines(); }

bool BrowserHost::wait_memo(const std::string& text, int timeout_ms) {
  return pump_until(
      [&] {
        for (const auto& line : memo())
          if (line.find(text) != std::string::npos) return true;
        return false;
      },
      timeout_ms);
}

std::string BrowserHost::eval(const std::string& script) { return host_->page.evaluate(script); }

bool BrowserHost::wait_eval(const std::string& script, const std::string& expected, int timeout_ms) {
  // The deadline is checked only after a try, so the script runs at least once even with a
  // time-out of 0, and a slow evaluation can overrun the limit.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    try {
      if (eval(script) == expected) return true;
    } catch (const std::exception&) {
      // A document being replaced can throw; the next try sees the new one.
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // Let the loop breathe between tries without a fixed sleep.
    lw::EventLoop::instance().spin_until([] { return false; }, 50);
  }
}

int BrowserHost::browser_pid() const {
  return host_ ? host_->browser_pid() : 0;
}

bool BrowserHost::browser_running() const {
  return host_ && host_->browser.process && host_->browser.process->is_running();
}

void BrowserHost::kill_browser() {
  if (host_ && host_->browser.process) {
    host_->browser.process->kill();
    host_->browser.process->wait_for_exit(10000);
  }
}

std::thread BrowserHost::kill_browser_when_logged(const std::string& line, int timeout_ms) {
  // Pid and log path are taken here, on the calling thread, and captured by value, so the new
  // thread never touches this object.
  const int pid = browser_pid();
  const std::string log = home_.path() + "log/" + TodaysLogName();
  return std::thread([pid, log, line, timeout_ms] {
    if (WaitForFile(log, [&](const std::string& text) { return text.find(line) != std::string::npos; }, timeout_ms))
      ::kill(pid, SIGKILL);
  });
}

std::string HeldPdfCaptureLine(const std::string& name) {
  // The comma expression first queues the timer and then calls SaveToPDF. The busy loop can start
  // only after the running script has returned, so the request goes out before the page blocks.
  // The name lands unescaped between single quotes and must not contain one.
  return "(setTimeout(() => { const end = Date.now() + 4000; while (Date.now() < end); }, 0), "
         "window.external.SaveToPDF('" + name + "'))";
}

void BrowserHost::shutdown() {
  if (shut_) return;
  // Set before the work begins, so the destructor's call after an explicit shutdown returns at
  // once.
  shut_ = true;
  if (!started_) return;
  if (const char* keep = std::getenv("LW_TEST_KEEP_LOG")) {
    std::ofstream(keep, std::ios::binary | std::ios::trunc) << log();
  }
  // The reader stops and the connection closes before the browser is killed, so the kill does not
  // reach a reader still at work.
  host_->cdp().reader().stop();
  host_->cdp().connection().close();
  kill_browser();
  // The profile path comes from the host's settings, so it has to be read before the host is
  // released. The sweep then catches helper processes that outlived the main one.
  std::string profile = host_ ? host_->settings.ProfileDir : home_.path() + "chrome_profile";
  KillProfileProcesses(profile);
  // Messages still queued refer to the host: run them before it goes.
  lw::EventLoop::instance().process_pending();
  host_.reset();
}

}  // namespace lwtest
