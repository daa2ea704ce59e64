// Several hosts on one machine, each run as a user runs it: with Port=0 they
// share nothing but the machine; a host that would share a home or a fixed
// browser port with another is refused before it touches anything.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/json_text.h"
#include "platform/http_client.h"
#include "platform/process.h"
#include "support/browser_host.h"
#include "support/host_binary.h"
#include "support/http_test_server.h"
#include "support/port_holder.h"

namespace lwtest {
namespace {

// Starts real host processes and judges them from outside, by exit status, standard error, log,
// token file and run record. Each host gets a temporary home, whose script and configuration are
// written before its process starts. The first test starts four hosts before waiting for any, the
// second keeps one alive while two others are refused, and the third has a host attach to a
// browser that is already listening. LoggedPort and RunRecordOf turn what a finished run left in
// its home into values the first test can compare.
constexpr int kRunMs = 120000;  // four browsers start at once on two cores

// Takes the text between the first `label` and the end of that line, so "Browser port: 41873\r\n"
// gives "41873". A missing label gives "". On a last line without a line break the count is huge,
// and substr cuts it at the end of the log.
std::string LoggedPort(const std::string& log, const std::string& label) {
  const auto at = log.find(label);
  if (at == std::string::npos) return "";
  const auto start = at + label.size();
  return log.substr(start, log.find_first_of("\r\n", start) - start);
}

// The one run record a run leaves in log/.
std::optional<Json> RunRecordOf(const TempHome& home) {
  // Stays empty when no name matches, so the caller's single ASSERT_TRUE covers both no record and
  // several.
  std::optional<Json> found;
  for (const auto& e : std::filesystem::directory_iterator(home.file("log"))) {
    const std::string name = e.path().filename().string();
    if (!name.starts_with("run-") || !name.ends_with(".json")) continue;
    if (found) return std::nullopt;  // more than one
    found = ParseJson(home.read("log/" + name));
  }
  return found;
}

TEST(ManyHostsE2E, FourHostsWithPortZeroRunSideBySide) {
  HttpTestServer server;
  server.serve("/page.html", "text/html", "<!doctype html><title>page</title><p>side by side</p>");
  // Declared before `runs`, so it is destroyed after it: the homes outlive the process objects
  // that work in them, also when an ASSERT leaves the test early.
  std::vector<std::unique_ptr<BrowserHost>> homes;
  std::vector<std::unique_ptr<HostBinary>> runs;
  // Only starts the hosts. Waiting in here would run them one after another, and shared ports or
  // homes would go unnoticed.
  for (int i = 0; i < 4; ++i) {
    auto host = std::make_unique<BrowserHost>();
    host->set("Browser", "Port", "0");
    host->set("HTTPServer", "Port", "0");
    host->set("Browser", "Quit", "1");
    const std::string who = "host" + std::to_string(i);
    // The token value differs per host, so a script that ran against another host's home would
    // show up as the wrong name in token.txt.
    host->home().write_cmd(server.url("/page.html") + "\nwindow.external.ExecuteNative('SetToken=1&tok_who=" + who +
                           "')\nwindow.external.SaveToPNG('shot')\n");
    host->home().write_config(host->config_text());
    runs.push_back(std::make_unique<HostBinary>(std::vector<std::string>{"--home", host->home().path()}));
    homes.push_back(std::move(host));
  }
  std::set<std::string> browserPorts, endpointPorts;
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE("host" + std::to_string(i));
    const auto status = runs[i]->wait(kRunMs);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0) << runs[i]->standard_error();
    const TempHome& home = homes[i]->home();
    // The file starts with the UTF-8 byte order mark and ends its line in CR LF; the comparison is
    // exact, so a second token from another host would fail it too.
    EXPECT_EQ(home.read("token.txt"), "\xEF\xBB\xBFtok_who=host" + std::to_string(i) + "\r\n");
    EXPECT_TRUE(home.exists("out/shot.png"));
    EXPECT_FALSE(home.exists("ports.txt")) << "removed when the host ends";
    const std::optional<Json> record = RunRecordOf(home);
    ASSERT_TRUE(record);
    EXPECT_EQ((*record)["exit_status"], 0);
    // One step per script line: the page address, the SetToken call and the SaveToPNG call.
    EXPECT_EQ((*record)["steps_run"], 3);
    EXPECT_EQ((*record)["files_written"], Json::array({home.file("out/shot.png")}));
    browserPorts.insert(LoggedPort(home.log_text(), "Browser port: "));
    endpointPorts.insert(LoggedPort(home.log_text(), "HTTPServer port: "));
  }
  // A set drops duplicates, so two hosts on one port would leave three entries or fewer.
  EXPECT_EQ(browserPorts.size(), 4u);
  EXPECT_EQ(endpointPorts.size(), 4u);
  // One host without a logged port would add "" as a fourth distinct entry and still satisfy the
  // size check.
  EXPECT_EQ(browserPorts.count(""), 0u);
}

TEST(ManyHostsE2E, ASecondHostOnATakenHomeOrFixedPortIsRefused) {
  BrowserHost first;
  first.set("Browser", "Port", "0");
  first.set("HTTPServer", "Port", "0");
  // Keeps the first host busy for the whole test, so it still holds its home while the others try;
  // the SIGTERM below ends it.
  first.home().write_cmd("sleep 600000\n");
  first.home().write_config(first.config_text());
  HostBinary running({"--home", first.home().path()});
  // Waits for the pid entry, not just for the file, so the second host starts only once the first
  // has recorded itself in the home.
  ASSERT_TRUE(WaitForFile(first.home().file("ports.txt"),
                          [](const std::string& text) { return text.find("pid=") != std::string::npos; }, 60000));
  EXPECT_NE(first.home().read("ports.txt").find("pid=" + std::to_string(running.pid()) + "\n"), std::string::npos);

  HostBinary second({"--home", first.home().path()});
  const auto refused = second.wait(30000);
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(*refused, 7);
  // Compares all of standard error, so the refusal must be the only thing printed, and it must
  // name the pid of the host that holds the home.
  EXPECT_EQ(second.standard_error(), "lanternworks: home folder " + first.home().path() +
                                         " is in use by another host (pid " + std::to_string(running.pid()) +
                                         "); give each host a home of its own\n");

  BrowserHost other;
  other.set("Browser", "Quit", "1");
  other.home().write_cmd("document.title = 'never runs'\n");
  // Takes the port before the host starts. This host has a home of its own and no Port=0 for its
  // browser, so the port is the only thing in its way.
  PortHolder holder(other.browser_port());
  ASSERT_TRUE(holder.ok());
  other.home().write_config(other.config_text());
  HostBinary onTakenPort({"--home", other.home().path()});
  const auto status = onTakenPort.wait(30000);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 7);
  EXPECT_NE(onTakenPort.standard_error().find("port " + std::to_string(other.browser_port()) +
                                              " is in use by another program; set [Browser] Port=0\n"),
            std::string::npos)
      << onTakenPort.standard_error();
  EXPECT_FALSE(other.log_contains("LaunchChrome")) << "no browser was started";

  running.signal(SIGTERM);
  const auto ended = running.wait(30000);
  ASSERT_TRUE(ended.has_value());
  // With SIGTERM being 15 on Linux this is 143. It also shows that the first host was still
  // running after both refusals and ended by the signal.
  EXPECT_EQ(*ended, 128 + SIGTERM);
}

// A browser someone started on purpose: the host drives it in a tab of its
// own and leaves it running.
TEST(ManyHostsE2E, AttachExistingDrivesABrowserAlreadyOnThePortAndLeavesItRunning) {
  HttpTestServer server;
  server.serve("/page.html", "text/html", "<!doctype html><title>attached</title><p>theirs</p>");
  BrowserHost host;
  TempHome theirs;
  const std::shared_ptr<lw::ChildProcess> browser = lw::ChildProcess::Spawn(
      {"/usr/bin/chromium", "--headless=new", "--no-sandbox", "--no-first-run", "--disable-gpu",
       "--remote-debugging-port=" + std::to_string(host.browser_port()), "--user-data-dir=" + theirs.path()},
      nullptr, "/dev/null");
  ASSERT_TRUE(browser);
  const std::string list = "http://127.0.0.1:" + std::to_string(host.browser_port()) + "/json/list";
  ASSERT_TRUE(PollUntil([&] { return lw::HttpGet(list, 1000, 2000).ok; }, 60000));

  host.set("Browser", "AttachExisting", "1");
  host.set("Browser", "Quit", "1");
  host.home().write_cmd(server.url("/page.html") + "\nwindow.external.ExecuteNative('SetToken=1&tok_title=' + document.title)\n");
  host.home().write_config(host.config_text());
  HostBinary run({"--home", host.home().path()});
  const auto status = run.wait(120000);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0) << run.standard_error();
  EXPECT_EQ(host.home().read("token.txt"), "\xEF\xBB\xBFtok_title=attached\r\n");
  EXPECT_TRUE(host.log_contains("AttachExisting=1"));
  EXPECT_FALSE(host.log_contains("LaunchChrome")) << "no browser of its own";
  EXPECT_TRUE(browser->is_running()) << "their browser outlives the host";
  EXPECT_TRUE(PollUntil([&] { return lw::HttpGet(list, 1000, 2000).body.find("/page.html") == std::string::npos; },
                        30000))
      << "the host's tab is closed";
  browser->kill();
  browser->wait_for_exit(30000);
}

}  // namespace
}  // namespace lwtest
