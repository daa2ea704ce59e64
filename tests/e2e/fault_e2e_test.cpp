// Faults from outside the host, with the real components: a browser that
// stops answering, a disk that fills up at the close, a page that floods the
// bridge while a step runs. Each case checks what the user gets: the exit
// status or failure, the line that says why, token.txt whole, nothing left
// behind, and the next step's result.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/host.h"
#include "base/run_outcome.h"
#include "bridge/bridge.h"
#include "bridge/page_output.h"
#include "legacy/sql_script.h"
#include "platform/process.h"
#include "platform/database.h"
#include "support/browser_host.h"
#include "support/host_binary.h"
#include "support/http_test_server.h"
#include "support/legacy_home.h"
#include "support/mariadb_server.h"
#include "support/raw_http_client.h"
#include "support/write_failure.h"

namespace lwtest {
namespace {

constexpr int kWaitMs = 60000;
const std::string kTokens = "\xEF\xBB\xBFtok_a=kept\r\n";

std::string Page(const std::string& name) {
  return "<!doctype html><title>" + name + "</title><body>" + name + "</body>";
}

std::vector<std::string> Temporaries(const std::string& dir) {
  std::vector<std::string> found;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().filename().string().find(".lwtmp-") != std::string::npos) found.push_back(e.path().string());
  return found;
}

std::string LogTail(BrowserHost& host) {
  const std::string log = host.home().read("log/" + TodaysLogName());
  return log.size() > 4000 ? log.substr(log.size() - 4000) : log;
}

// The browser frozen (SIGSTOP) while a waitfor polls it, for longer than
// the waitfor's own time-out: the step fails with that time-out rather than
// hanging on the request in flight, and the run still closes in order.
TEST(FaultE2E, BrowserStoppedPastAWaitForTimeOutFailsTheStepAndTheRunEnds) {
  HttpTestServer server;
  server.serve("/a.html", "text/html", Page("a"));
  server.serve("/ping", "text/plain", "pong");
  BrowserHost host;
  host.set("Browser", "Quit", "1");
  host.home().write_tokens("tok_a=kept\n");
  const std::string probe = "(fetch('/ping'), false)";
  host.home().write_cmd(server.url("/a.html") + "\nwaitfor 3000 " + probe + "\n");
  host.home().write_config(host.config_text());

  HostBinary run({"--home", host.home().path()}, {{"DISPLAY", ""}});
  ASSERT_TRUE(PollUntil([&] { return server.hits("/ping") >= 1; }, kWaitMs)) << "the waitfor never polled";
  const std::string browserArg = "--remote-debugging-port=" + std::to_string(host.browser_port());
  const std::vector<int> frozen = ProcessesWithArg(browserArg);
  ASSERT_FALSE(frozen.empty());
  for (int pid : frozen) ::kill(pid, SIGSTOP);

  const auto status = run.wait(kWaitMs);
  for (int pid : frozen) ::kill(pid, SIGCONT);  // whatever the host left, it must not stay frozen
  ASSERT_TRUE(status.has_value()) << "the host hung on a stopped browser:\n" << LogTail(host);
  EXPECT_EQ(*status, 4) << run.standard_error();
  const std::string line = "cmd.txt:2: waitfor timed out after 3000 ms: " + probe;
  EXPECT_NE(run.standard_error().find(line), std::string::npos) << run.standard_error();
  EXPECT_EQ(host.home().read("token.txt"), kTokens);
  EXPECT_TRUE(Temporaries(host.home().path()).empty());
  EXPECT_TRUE(PollUntil([&] { return ProcessesWithArg(host.home().path() + "chrome_profile").empty(); }, kWaitMs))
      << "a browser process was left behind";
}

// The disk is full when the host saves at the close: the old token.txt
// stays as it was, no temporary is left, the failure is reported with the
// run's status for it, and the browser is still closed.
TEST(FaultE2E, FullDiskAtTheCloseKeepsTheTokenFileAndSaysSo) {
  HttpTestServer server;
  server.serve("/a.html", "text/html", Page("a"));
  BrowserHost host;
  const std::string before = "tok_a=kept\n";
  host.home().write_tokens(before);
  host.home().write_cmd(server.url("/a.html") + "\nwindow.external.SetGlobalVar('ran', 'yes')\n");
  ASSERT_TRUE(host.start());
  ASSERT_TRUE(host.pump_until([&] { return host.app().bridge.globals()["ran"] == "yes"; }, kWaitMs)) << host.log();
  for (int i = 0; i < 200; ++i) host.app().tokens->set("tok_" + std::to_string(i), std::string(100, 'v'));
  const int browserPid = host.browser_pid();
  {
    FileSizeLimit diskFull(4096);
    host.app().close();
  }

  EXPECT_EQ(host.home().read("token.txt"), before);
  EXPECT_TRUE(Temporaries(host.home().path()).empty());
  EXPECT_EQ(lw::WorstFailure(), lw::ExitStatus::kRunHadFailures);
  const auto failures = lw::Failures();
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_NE(failures[0].message.find("save at close failed: "), std::string::npos) << failures[0].message;
  EXPECT_NE(failures[0].message.find("token.txt"), std::string::npos) << failures[0].message;
  EXPECT_TRUE(host.pump_until([&] { return ::kill(browserPid, 0) != 0; }, kWaitMs))
      << "the browser was not asked to close";
}

// Page script calls the bridge 5,000 times while a step's own evaluation is
// still running: every call is answered, in its own document, and the step
// and the one after it end as written.
TEST(FaultE2E, FiveThousandBridgeCallsDuringAStepAreAllAnswered) {
  HttpTestServer server;
  server.serve("/flood.html", "text/html",
               "<!doctype html><title>flood</title><script>"
               "window.__answered = 0;"
               "window.__flood = () => { const calls = [];"
               "  for (let i = 0; i < 5000; i++)"
               "    calls.push(window.external.SetGlobalVar('n' + i, String(i)).then(() => window.__answered++));"
               "  return Promise.all(calls); };"
               "</script>");
  BrowserHost host;
  host.set("Browser", "Quit", "1");
  host.home().write_tokens("tok_a=kept\n");
  host.home().write_cmd(server.url("/flood.html") + "\n" +
                        "(window.__first = window.__flood(), new Promise(r => setTimeout(() => r('late'), 50)))\n" +
                        "window.__first.then(() => window.external.SetGlobalVar('answered', String(window.__answered)))\n" +
                        "window.external.SetGlobalVar('next', document.title + ' ' + window.__GV.tok_a)\n");
  ASSERT_TRUE(host.start());
  ASSERT_TRUE(host.pump_until([&] { return host.app().closed; }, 4 * kWaitMs)) << host.log();

  EXPECT_EQ(host.app().bridge.globals()["answered"], "5000");
  EXPECT_EQ(host.app().bridge.globals()["n0"], "0");
  EXPECT_EQ(host.app().bridge.globals()["n4999"], "4999");
  EXPECT_EQ(host.app().bridge.globals()["next"], "flood kept");
  EXPECT_EQ(lw::WorstFailure(), lw::ExitStatus::kOk);
  EXPECT_EQ(host.home().read("token.txt"), kTokens);
}

// The browser killed while it prints a capture that a step waits for, with
// relaunching off. The page is kept busy for a few seconds right after
// asking, which holds the print (it needs the page's main thread) long
// enough for the kill to land inside it. The run ends as lost, the capture
// is reported as not written instead of waiting for good, no file (whole or
// partial) is left, and the script does not run on.
TEST(FaultE2E, BrowserKilledDuringACaptureFailsItAndTheRunEndsAsLost) {
  HttpTestServer server;
  server.serve("/page.html", "text/html", Page("page"));
  BrowserHost host;
  host.set("Browser", "Quit", "1");
  host.set("Browser", "Relaunch", "0");
  host.home().write_tokens("tok_a=kept\n");
  host.home().write_cmd(server.url("/page.html") + "\n" + HeldPdfCaptureLine("shot.pdf") + "\n" +
                        "window.external.SetGlobalVar('next', 'ran')\n");
  ASSERT_TRUE(host.start());
  // The step's evaluation holds the window thread.
  std::thread killer = host.kill_browser_when_logged("OnBindingCalled method = [SaveToPDF]", kWaitMs);
  const bool closed = host.pump_until([&] { return host.app().closed; }, kWaitMs);
  killer.join();
  ASSERT_TRUE(closed) << LogTail(host);

  EXPECT_FALSE(host.log_contains("PDF saved: ")) << "the kill came after the capture";
  EXPECT_EQ(host.app().bridge.captures().pending(), 0u) << "a capture of the lost browser is still waiting";
  EXPECT_EQ(lw::WorstFailure(), lw::ExitStatus::kBrowserLost);
  const auto failures = lw::Failures();
  ASSERT_EQ(failures.size(), 2u);
  EXPECT_EQ(failures[0].place, "SaveToPDF");
  EXPECT_EQ(failures[0].message,
            "the browser was lost before the capture was written: " + host.home().path() + "out/shot.pdf");
  EXPECT_EQ(failures[1].place, "browser");
  EXPECT_FALSE(host.home().exists("out/shot.pdf"));
  EXPECT_EQ(host.app().bridge.globals().count("next"), 0u) << "the script ran on after the loss";
  EXPECT_EQ(host.home().read("token.txt"), kTokens);
  EXPECT_TRUE(Temporaries(host.home().path()).empty());
  EXPECT_TRUE(PollUntil([&] { return ProcessesWithArg(host.home().path() + "chrome_profile").empty(); }, kWaitMs))
      << "a browser process was left behind";
}

// The profile locked by a process of this machine that ends two seconds
// later, as by a browser of the run before still exiting: the host waits for
// it, says so in its log, and starts its browser instead of ending with
// status 5 after retries spent in an instant.
TEST(FaultE2E, ProfileLockOfAnExitingProcessIsWaitedForAndTheRunGoesOn) {
  BrowserHost host;
  host.set("Browser", "Quit", "1");
  host.home().write_cmd("document.title = 'ran'\n");
  host.home().write_config(host.config_text());
  const std::shared_ptr<lw::ChildProcess> holder = lw::ChildProcess::Spawn({"sleep", "2"});
  ASSERT_TRUE(holder);
  char name[256] = {};
  ASSERT_EQ(::gethostname(name, sizeof name - 1), 0);
  const std::string profile = host.home().path() + "chrome_profile";
  std::filesystem::create_directories(profile);
  ASSERT_EQ(::symlink((std::string(name) + "-" + std::to_string(holder->pid())).c_str(),
                      (profile + "/SingletonLock").c_str()),
            0);

  HostBinary run({"--home", host.home().path()}, {{"DISPLAY", ""}});
  const std::optional<int> status = run.wait(kWaitMs);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0) << run.standard_error();
  const std::string log = host.home().read("log/" + TodaysLogName());
  EXPECT_NE(log.find("Browser start: profile " + profile + " is locked by pid " + std::to_string(holder->pid()) +
                     "; waiting up to 10.0 s for it to end"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Browser start: the profile lock was let go after "), std::string::npos) << log;
  EXPECT_FALSE(holder->is_running());
}

// MariaDB killed while a statement of a script runs, then started again:
// the script stops at that statement with the driver's message and a
// failure naming its line, neither it nor the statements after it are sent
// again, and the next script runs on a new connection.
TEST(FaultE2E, DatabaseKilledDuringAStatementFailsItsScriptAndTheNextScriptRuns) {
  MariaDbServer& server = MariaDbServer::shared();
  if (!server.owns()) GTEST_SKIP() << "the configured server is not ours to kill";
  const std::string sep = "\r\n/*------------------------------*/\r\n";
  LegacyHome legacy;
  ScratchDatabase scratch;
  server.configure(legacy.app().settings, scratch.name());
  {
    // The test server flushes its redo log once a second; the rows written
    // before the crash must survive it.
    auto admin = lw::Database::connect("127.0.0.1", server.port(), "", server.user(), server.password());
    admin->execute("SET GLOBAL innodb_flush_log_at_trx_commit = 1");
  }
  OpenDatabase(legacy.host());
  ASSERT_TRUE(ExecuteSQL(legacy.host(), "CREATE TABLE t (v INT)" + sep + "INSERT INTO t VALUES (1)").ok);
  lw::ResetRunOutcome();

  std::thread killer([&] {
    auto watch = lw::Database::connect("127.0.0.1", server.port(), "", server.user(), server.password());
    const bool running = PollUntil([&] {
      return watch->query("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE INFO LIKE 'INSERT INTO t SELECT%'")
                 .rows.at(0)
                 .at(0) == "1";
    }, kWaitMs);
    if (running) server.crash();
  });
  const SqlOutcome cut = ExecuteSQL(legacy.host(), "INSERT INTO t SELECT 2 + SLEEP(60)" + sep + "INSERT INTO t VALUES (3)",
                                    "include/slow.sql");
  killer.join();

  EXPECT_FALSE(cut.ok);
  const auto log = legacy.log_messages();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().rfind("MySQL1->ExecuteSQL:Error Lost connection", 0), 0u) << log.back();
  EXPECT_TRUE(log.back().ends_with(" SQL=INSERT INTO t SELECT 2 + SLEEP(60)")) << log.back();
  const auto failures = lw::Failures();
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].place, "include/slow.sql:1");
  EXPECT_EQ(failures[0].kind, lw::ExitStatus::kRunHadFailures);

  server.start();
  EXPECT_TRUE(ExecuteSQL(legacy.host(), "SELECT GROUP_CONCAT(v) AS tok_all FROM t").ok);
  EXPECT_TRUE(legacy.logged("MySQL1->ExecuteSQL:Reconnected"));
  EXPECT_EQ(legacy.token("tok_all"), "1") << "the killed statement or the one after it ran again";
  EXPECT_EQ(lw::Failures().size(), 1u);
}

// A client that connects to the host's endpoint and sends its request a
// byte at a time, never finishing it.
class SlowClient {
 public:
  explicit SlowClient(int port) : thread_([this, port] { run(port); }) {}
  ~SlowClient() {
    stop_ = true;
    thread_.join();
  }
  bool holding() const { return holding_; }
  bool cut() const { return cut_; }
  // What the server sent before it cut the connection; read once cut().
  const std::string& reply() const { return reply_; }

 private:
  void run(int port) {
    const int sock = ConnectToLoopback(port);
    const char start[] = "GET /cmd?-cmd=job2.txt HTTP/1.1\r\nX-Slow: ";
    if (sock >= 0 && ::send(sock, start, sizeof start - 1, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof start - 1)) {
      holding_ = true;
      // The poll both paces the bytes and notices the close at once.
      for (int i = 0; i < 600 && !stop_ && !cut_; ++i) {
        pollfd p{sock, POLLIN, 0};
        char buf[512];
        if (::poll(&p, 1, 100) > 0) {
          const ssize_t n = ::recv(sock, buf, sizeof buf, 0);
          if (n > 0) reply_.append(buf, static_cast<size_t>(n));
          cut_ = n <= 0;
        } else {
          cut_ = ::send(sock, "a", 1, MSG_NOSIGNAL) != 1;
        }
      }
    }
    if (sock >= 0) ::close(sock);
  }

  std::atomic<bool> stop_{false}, holding_{false}, cut_{false};
  std::string reply_;
  std::thread thread_;
};

// The soft and hard limits on open descriptors of process `pid`.
std::pair<std::string, std::string> DescriptorLimits(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Max open files", 0) != 0) continue;
    std::istringstream fields(line.substr(14));
    std::string soft, hard;
    fields >> soft >> hard;
    return {soft, hard};
  }
  return {};
}

// A client trickling a request holds one of the endpoint's connections
// while the program the endpoint is for starts a script: that request is
// served and its script runs, the slow one is cut at the request deadline
// (refused as a bad request) without starting anything or using up one of
// the run's requests, and the run ends as the script says. Neither a header
// field too long to hold nor a request for another host name (DNS
// rebinding) ends the host or uses up a request.
TEST(FaultE2E, SlowClientHoldingTheEndpointDoesNotKeepARequestFromBeingServed) {
  HttpTestServer server;
  server.serve("/a.html", "text/html", Page("a"));
  server.serve("/b.html", "text/html", Page("b"));
  BrowserHost host;
  host.set("Browser", "Quit", "1");
  host.home().write_tokens("tok_a=kept\n");
  host.home().write_cmd(server.url("/a.html") + "\nsleep 600000\n");
  host.home().write("job2.txt", server.url("/b.html") + "\n");
  host.home().write_config(host.config_text());
  // Started at the usual soft limit, which the host raises to the hard one.
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  const rlimit usual{std::min<rlim_t>(limit.rlim_cur, 1024), limit.rlim_max};
  ::setrlimit(RLIMIT_NOFILE, &usual);
  HostBinary run({"--home", host.home().path()}, {{"DISPLAY", ""}});
  ::setrlimit(RLIMIT_NOFILE, &limit);
  ASSERT_TRUE(WaitForFile(host.home().path() + "log/" + TodaysLogName(),
                          [](const std::string& log) { return log.find("Advance - sleep=600000") != std::string::npos; },
                          kWaitMs))
      << LogTail(host);

  const auto [soft, hard] = DescriptorLimits(run.pid());
  EXPECT_FALSE(soft.empty());
  EXPECT_EQ(soft, hard) << "the host keeps the soft limit on descriptors";
  const std::string port = std::to_string(host.http_port());
  const std::string oversized = RawHttpExchange(
      host.http_port(), "GET /cmd?-cmd=job2.txt HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\nCookie: c=" +
                            std::string(65534, 'v') + "\r\n\r\n");
  EXPECT_EQ(oversized.rfind("HTTP/1.1 431 ", 0), 0u) << oversized.substr(0, 200);
  const std::string rebound = RawHttpExchange(
      host.http_port(), "GET /cmd?-cmd=job2.txt HTTP/1.1\r\nHost: rebind.example:" + port + "\r\n\r\n");
  EXPECT_EQ(rebound.rfind("HTTP/1.1 403 ", 0), 0u) << rebound;

  SlowClient slow(host.http_port());
  ASSERT_TRUE(PollUntil([&] { return slow.holding(); }, kWaitMs));
  httplib::Client cli("127.0.0.1", host.http_port());
  cli.set_read_timeout(kWaitMs / 1000, 0);
  const auto res = cli.Get("/cmd?-cmd=job2.txt");
  ASSERT_TRUE(res) << "the request got no answer: " << httplib::to_string(res.error());
  EXPECT_EQ(res->status, 200);
  EXPECT_THAT(res->body, ::testing::MatchesRegex(R"(\{"status":"started","cmd":"job2\.txt","run_id":"[0-9a-f]{12}"\})"));
  EXPECT_TRUE(PollUntil([&] { return slow.cut(); }, kWaitMs)) << "the slow client held its connection";
  // Cut at its deadline (400) or, when the run ends first, as the host stops
  // its endpoint (503): either way answered, not held.
  const bool answered = slow.reply().rfind("HTTP/1.1 400 ", 0) == 0 || slow.reply().rfind("HTTP/1.1 503 ", 0) == 0;
  EXPECT_TRUE(answered) << slow.reply();

  const auto status = run.wait(kWaitMs);
  ASSERT_TRUE(status.has_value()) << LogTail(host);
  EXPECT_EQ(*status, 0) << run.standard_error();
  EXPECT_EQ(server.hits("/b.html"), 1);
  const std::string log = host.home().read("log/" + TodaysLogName());
  EXPECT_EQ(CountOf(log, "HTTPServer:-cmd=job2.txt"), 1) << LogTail(host);
  EXPECT_EQ(host.home().read("token.txt"), kTokens);
}

}  // namespace
}  // namespace lwtest
