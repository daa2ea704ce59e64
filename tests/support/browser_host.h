#pragma once
// A whole host with a real browser, in the test's own process: a temporary
// home with config.ini (free browser and endpoint ports, the test browser
// switches, SaveLog=1), a Host constructed on it with its session started.
// The test then pumps the window thread's loop until what it expects has
// happened. Teardown stops the reader, closes the socket and kills whatever
// is left of the browser. Window thread (the test's main thread) only.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_home.h"

class Host;

namespace lwtest {

class BrowserHost {
 public:
  BrowserHost();
  ~BrowserHost();
  BrowserHost(const BrowserHost&) = delete;
  BrowserHost& operator=(const BrowserHost&) = delete;

  TempHome& home() { return home_; }
  int browser_port() const { return browser_port_; }
  int http_port() const { return http_port_; }

  // config.ini entries beyond the defaults; call before start().
  void set(const std::string& section, const std::string& key, const std::string& value);
  std::string config_text() const;

  // Writes config.ini, constructs the host on the home and starts its
  // session. True when the CDP session is ready.
  bool start();
  // The host; only between start() and shutdown().
  Host& app() { return *host_; }

  // Pumps the loop until `done()` or the time-out; returns done().
  bool pump_until(const std::function<bool()>& done, int timeout_ms = 20000);

  std::string log() const { return home_.log_text(); }
  bool log_contains(const std::string& text) const;
  int log_count(const std::string& text) const;
  bool wait_log(const std::string& text, int timeout_ms = 20000);
  // Waits until `text` occurs at least `count` times in the log.
  bool wait_log_count(const std::string& text, int count, int timeout_ms = 20000);
  std::vector<std::string> memo() const;
  bool wait_memo(const std::string& text, int timeout_ms = 20000);

  // Page::evaluate in the attached page (throws "JS exception: ..." as it does).
  std::string eval(const std::string& script);
  // Evaluates until the script yields `expected` or the time-out passes.
  bool wait_eval(const std::string& script, const std::string& expected, int timeout_ms = 20000);

  int browser_pid() const;
  bool browser_running() const;
  void kill_browser();  // SIGKILL now, as a crash would
  // SIGKILL to the browser of now, from a thread of its own, once `line`
  // shows in the log (or never, after `timeout_ms`): for a loss inside a
  // step whose evaluation holds the window thread. Join the thread.
  std::thread kill_browser_when_logged(const std::string& line, int timeout_ms);

  // Stops reader and socket, kills the browser and anything left on its
  // profile, releases the host. Idempotent; the destructor calls it. With
  // LW_TEST_KEEP_LOG=<file> set, the host's log is copied there first.
  void shutdown();

 private:
  TempHome home_;
  int browser_port_ = 0;
  int http_port_ = 0;
  std::map<std::string, std::map<std::string, std::string>> extra_;
  std::unique_ptr<Host> host_;
  bool started_ = false;
  bool shut_ = false;
};

// A script line that asks for a PDF of the page into out/`name` and then
// keeps the page busy for 4 s: the print needs the page's main thread, so
// it is held that long, and a kill once the request is logged
// ("OnBindingCalled method = [SaveToPDF]") lands inside it.
std::string HeldPdfCaptureLine(const std::string& name);

// Pids of processes whose command line contains `needle`.
std::vector<int> ProcessesWithArg(const std::string& needle);

}  // namespace lwtest
