// Starting the browser and finding its endpoint: the command line, the poll
// of /json/version against loopback servers, and one run with the real
// Chromium.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cdp/cdp_connection.h"
#include "base/log.h"
#include "cdp/launch.h"
#include "platform/process.h"
#include "support/error_text.h"
#include "support/http_test_server.h"
#include "support/temp_home.h"

namespace {

using lwtest::ErrorText;

// An upper bound for waits that normally end much sooner, not a delay: a passing test does not use
// it up.
constexpr int kWaitMs = 15000;

TEST(LaunchChrome, BuildsTheCommandLineWithQuotedPaths) {
  const std::string line = ChromeCommandLine("/opt/my browser/chrome", "/tmp/my profile", 9333);
  EXPECT_EQ(line,
            "\"/opt/my browser/chrome\" --remote-debugging-port=9333 --user-data-dir=\"/tmp/my profile\" "
            "--disable-backgrounding-occluded-windows --disable-renderer-backgrounding  --new-window about:blank");
  // Splitting drops the quotes and the doubled space before --new-window, so the browser gets
  // seven arguments, none of them empty, and the paths with spaces stay whole.
  const std::vector<std::string> argv = lw::SplitCommandLine(line);
  const std::vector<std::string> expected = {"/opt/my browser/chrome",
                                             "--remote-debugging-port=9333",
                                             "--user-data-dir=/tmp/my profile",
                                             "--disable-backgrounding-occluded-windows",
                                             "--disable-renderer-backgrounding",
                                             "--new-window",
                                             "about:blank"};
  EXPECT_EQ(argv, expected);
}

TEST(LaunchChrome, AddsOnlyTheSwitchesThisMachineNeeds) {
  struct Case {
    const char* extra;
    const char* headless;
    bool root;
    bool display;
    std::vector<std::string> added;
  };
  // Root adds --no-sandbox, and a missing display adds --headless=new. The headless setting
  // overrides the display: "1" asks for the switch although there is a display, "0" keeps it away
  // although there is none. A switch already among the extra arguments, in whichever form, is not
  // added a second time.
  const Case cases[] = {
      {"", "", false, true, {}},
      {"", "", true, false, {"--no-sandbox", "--headless=new"}},
      {"--no-sandbox --headless", "", true, false, {}},
      {"--headless=old", "1", false, true, {}},
      {"", "1", false, true, {"--headless=new"}},
      {"", "0", false, false, {}},
      {"--window-size=800,600", "", false, false, {"--headless=new"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.extra) + " / headless=" + c.headless);
    ChromeLaunchOptions options;
    options.extraArgs = c.extra;
    options.headless = c.headless;
    // Root and display are passed in as arguments, so the result does not depend on the account or
    // the desktop the test runs under.
    EXPECT_EQ(ChromeDefaultSwitches(options, c.root, c.display), c.added);
  }
}

TEST(LaunchChrome, AMissingExecutableFailsWithTheSystemText) {
  std::shared_ptr<lw::ChildProcess> process;
  std::string error;
  EXPECT_FALSE(LaunchChrome("/nonexistent/chrome", "/tmp/p", 9222, &process, {}, &error));
  EXPECT_EQ(error, "No such file or directory");
  EXPECT_EQ(process, nullptr);
}

TEST(WaitForDevTools, FindsAnEndpointThatRefusesAndFailsFirst) {
  const int port = lwtest::FreeTcpPort();
  // The poll needs its own thread because the server is set up on this one while the poll is
  // already running. Until then nothing listens on the port and attempts are refused.
  auto poll = std::async(std::launch::async, [port] { return WaitForDevTools(port, kWaitMs); });

  // Comes up only now, and answers with errors twice before the real answer.
  httplib::Server server;
  // Atomic because the server's threads count while the handler runs; two 503 answers come before
  // the good one.
  std::atomic<int> hits{0};
  server.Get("/json/version", [&](const httplib::Request&, httplib::Response& res) {
    if (++hits <= 2) {
      res.status = 503;
      return;
    }
    res.set_content(R"({"Browser":"Test/1.0"})", "application/json");
  });
  // Binding happens before the listener thread exists, so a port that cannot be bound ends the
  // test with no thread left to join.
  ASSERT_TRUE(server.bind_to_port("127.0.0.1", port));
  std::thread listener([&] { server.listen_after_bind(); });

  // The result is collected before the server stops, since the poll depends on its answers.
  // Stopping then lets the listener return, so that join does not block.
  const bool found = poll.get();
  server.stop();
  listener.join();
  EXPECT_TRUE(found);
  // Two errors and one success: a 503 does not end the poll, and no request follows the good
  // answer.
  EXPECT_EQ(hits, 3);
}

TEST(WaitForDevTools, AnEmptyAnswerEndsThePollAtOnce) {
  lwtest::HttpTestServer server;
  server.serve("/json/version", "application/json", "");
  EXPECT_FALSE(WaitForDevTools(server.port(), kWaitMs));
  // One hit shows that the empty body itself ended the poll, not the 15 seconds running out.
  EXPECT_EQ(server.hits("/json/version"), 1);
}

TEST(WaitForDevTools, GivesUpWhenNothingAnswersInTime) {
  EXPECT_FALSE(WaitForDevTools(lwtest::FreeTcpPort(), 1000));

  lwtest::HttpTestServer silent;
  silent.hang("/json/version");  // accepts, never answers: each attempt times out
  EXPECT_FALSE(WaitForDevTools(silent.port(), 1500));
  // How many attempts fit into the time is left open; one is enough to show that the server was
  // reached and the poll still gave up.
  EXPECT_GE(silent.hits("/json/version"), 1);
}

// The browser's profile lock is a symbolic link reading "<host>-<pid>". One
// naming a live process of this machine is waited for; one naming a
// process that is gone, or another machine, is no reason to wait.
TEST(WaitForProfileRelease, WaitsOnlyForALiveHolderOnThisMachineAndOnlyUpToItsBound) {
  char name[256] = {};
  // One byte less than the buffer is offered, so the zeroed last byte ends the name even if it was
  // cut short.
  ASSERT_EQ(::gethostname(name, sizeof name - 1), 0);
  const std::string host = name;
  struct Case {
    const char* what;
    std::vector<std::string> holder;  // the process the lock names; none: a pid that is gone
    std::string host;
    int timeout_ms;
    bool released;
    bool waited;  // the wait was logged
  };
  const std::vector<Case> cases = {
      {"holder that exits within the bound", {"sleep", "0.5"}, host, kWaitMs, true, true},
      {"holder that outlives the bound", {"sleep", "30"}, host, 300, false, true},
      {"holder that is gone", {}, host, kWaitMs, true, false},
      {"holder on another machine", {"sleep", "30"}, "elsewhere.test", kWaitMs, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh home for each case keeps the log to this case's lines, which the search for the pid
    // below relies on.
    lwtest::TempHome home;
    ASSERT_EQ(::mkdir(home.file("log").c_str(), 0755), 0);
    SetSaveLog(1);
    ASSERT_TRUE(OpenDailyLogFile(home.file("log/")));
    std::shared_ptr<lw::ChildProcess> holder;
    int pid = 0;
    if (c.holder.empty()) {
      // Running a real process to its end yields a pid that did exist and is now gone, which a
      // made-up number could not promise.
      holder = lw::ChildProcess::Spawn({"true"});
      ASSERT_TRUE(holder && holder->wait_for_exit(kWaitMs));
    } else {
      holder = lw::ChildProcess::Spawn(c.holder);
      ASSERT_TRUE(holder);
    }
    pid = holder->pid();
    const std::string profile = home.path() + "chrome_profile";
    ASSERT_EQ(::mkdir(profile.c_str(), 0755), 0);
    // The link points at no existing file. What counts is the text of its target, such as
    // "myhost-4711", so a check that followed the link would find nothing.
    ASSERT_EQ(::symlink((c.host + "-" + std::to_string(pid)).c_str(), (profile + "/SingletonLock").c_str()), 0);

    EXPECT_EQ(WaitForProfileRelease(profile, c.timeout_ms), c.released);
    // A release on this machine must mean that the holder has really ended. The case of another
    // machine is left out, because its sleep still runs when the answer comes.
    if (c.released && !c.holder.empty() && c.host == host) EXPECT_FALSE(holder->is_running());
    const std::string log = home.log_text();
    EXPECT_EQ(log.find("is locked by pid " + std::to_string(pid)) != std::string::npos, c.waited) << log;
    if (c.waited)
      EXPECT_NE(log.find(c.released ? "the profile lock was let go after" : "still holds the profile lock after"),
                std::string::npos)
          << log;
    // The sleeps of 30 seconds would outlive their case, so the holder is ended and waited for
    // before the next one starts.
    holder->kill();
    holder->wait_for_exit(kWaitMs);
  }
}

TEST(GetBrowserWsUrl, ReadsTheMemberOrNamesWhatIsWrong) {
  lwtest::HttpTestServer server;
  struct Case {
    const char* body;
    const char* result;
  };
  const Case cases[] = {
      {R"({"Browser":"X","webSocketDebuggerUrl":"ws://127.0.0.1:9/devtools/browser/abc"})",
       "ws://127.0.0.1:9/devtools/browser/abc"},
      {R"({"Browser":"X"})", "webSocketDebuggerUrl not found"},
      {R"([{"webSocketDebuggerUrl":"ws://x"}])", "JSON root is not an object"},
      {"<html>not json</html>", "Invalid JSON from /json/version"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // Serving the same path again replaces the previous body, so one server does for the whole
    // table.
    server.serve("/json/version", "application/json", c.body);
    std::string got;
    const std::string error = ErrorText([&] { got = GetBrowserWsUrl(server.port()); });
    // A URL was returned or an error was thrown, never both: an empty result means that the error
    // text is the one to compare.
    EXPECT_EQ(got.empty() ? error : got, c.result);
  }

  const std::string gone = ErrorText([] { GetBrowserWsUrl(lwtest::FreeTcpPort()); });
  // The wording of a refused connection is left open; it only has to be thrown and to say
  // something.
  EXPECT_NE(gone, "(no error)");
  EXPECT_FALSE(gone.empty());
}

// The real browser, started as the host starts it (plus the switches every
// test browser gets), found, and spoken to.
TEST(LaunchChrome, RealChromiumAnswersOverItsWebSocket) {
  lwtest::TempHome home;
  const int port = lwtest::FreeTcpPort();
  std::shared_ptr<lw::ChildProcess> browser;
  std::string error;
  ChromeLaunchOptions options;
  options.extraArgs =
      "--no-first-run --disable-background-networking --disable-component-update --disable-sync --disable-gpu";
  // The profile folder has a space in its name, so the quoting of the command line is tried on a
  // real start as well.
  ASSERT_TRUE(LaunchChrome("/usr/bin/chromium", home.file("chrome profile"), port, &browser, options, &error))
      << error;
  ASSERT_NE(browser, nullptr);
  EXPECT_GT(browser->pid(), 0);

  const bool up = WaitForDevTools(port, 30000);
  std::string url, reply;
  // A plain condition instead of an assertion, because ASSERT_TRUE would leave the test here with
  // the browser still running. The assertion on the same flag comes after the kill.
  if (up) {
    url = GetBrowserWsUrl(port);
    CdpConnection conn = CdpConnection::connect(url);
    conn.send(R"({"id":1,"method":"Browser.getVersion"})");
    reply = conn.receive();
    conn.close();
  }
  browser->kill();
  EXPECT_TRUE(browser->wait_for_exit(kWaitMs));

  ASSERT_TRUE(up);
  // rfind with position 0 can match only at the start, so this is a prefix test; the identifier
  // after it differs from run to run.
  EXPECT_EQ(url.rfind("ws://127.0.0.1:" + std::to_string(port) + "/devtools/browser/", 0), 0u) << url;
  EXPECT_EQ(reply.rfind("{\"id\":1,\"result\":{", 0), 0u) << reply;
  EXPECT_NE(reply.find("\"product\":"), std::string::npos) << reply;
}

}  // namespace
