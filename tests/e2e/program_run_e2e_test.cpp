// The program as a user runs it from cron or CI: a Quit=1 run ends by
// itself with the browser gone (asked to close, not stopped), and the
// terminal shows only what the run is about, never the browser's chatter.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>

#include "platform/process.h"
#include "support/browser_host.h"
#include "support/http_test_server.h"

namespace lwtest {
namespace {

constexpr int kRunMs = 60000;

// Bounded: the browser's helper processes follow its main process out.
bool NoProcessLeft(const std::string& profileArg) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!ProcessesWithArg(profileArg).empty()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Lines the browser writes itself: "[pid:tid:mmdd/hhmmss.uuuuuu:LEVEL:file(line)] ...",
// the DevTools banner, dbus complaints, and shell errors of a launcher script.
bool HasBrowserLine(const std::string& text) {
  static const std::regex browserLine(R"((^|\n)\[\d+:\d+:\d+/\d+\.\d+:)");
  return std::regex_search(text, browserLine) || text.find("DevTools listening") != std::string::npos ||
         text.find("dbus") != std::string::npos || text.find("/bin/sh") != std::string::npos ||
         text.find("unexpected operator") != std::string::npos;
}

TEST(ProgramRunE2E, QuietQuitRunEndsPromptlyWithOnlyPageOutput) {
  HttpTestServer server;
  server.serve("/a.html", "text/html", "<!doctype html><title>a</title>");
  BrowserHost host;  // only for its home and configuration; the program runs on its own
  host.set("Browser", "Quit", "1");
  TempHome& home = host.home();
  home.write_config(host.config_text());
  home.write_cmd(server.url("/a.html") + "\nconsole.log('hello', 42)\nconsole.log('bye')\n");

  std::string error;
  auto run = lw::ChildProcess::Spawn({"/bin/sh", "-c", "exec \"$0\" --home \"$1\" --quiet >\"$1/out.txt\" 2>\"$1/err.txt\"",
                                      LW_BINARY, home.path()},
                                     &error);
  ASSERT_NE(run, nullptr) << error;
  const bool ended = run->wait_for_exit(kRunMs);
  if (!ended) run->kill();
  const std::string profileArg = "--user-data-dir=" + home.path() + "chrome_profile";
  const bool noneLeft = NoProcessLeft(profileArg);
  for (int pid : ProcessesWithArg(profileArg)) ::kill(pid, SIGKILL);

  ASSERT_TRUE(ended);
  EXPECT_EQ(run->exit_code(), 0) << home.read("err.txt");
  EXPECT_TRUE(noneLeft);
  const std::string log = home.log_text();
  EXPECT_NE(log.find("CloseBrowserAndExit - browser exited"), std::string::npos);
  EXPECT_EQ(log.find("Browser still running at exit"), std::string::npos);

  EXPECT_EQ(home.read("out.txt"), "hello 42\nbye\n");
  EXPECT_FALSE(HasBrowserLine(home.read("err.txt"))) << home.read("err.txt");
  // What the browser said went to its own log.
  EXPECT_NE(log.find("DevTools listening"), std::string::npos);
}

}  // namespace
}  // namespace lwtest
