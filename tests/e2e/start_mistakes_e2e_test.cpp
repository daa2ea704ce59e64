// Mistakes in a home that the host meets at start, run as cron runs it:
// those it cannot run with stop it before anything starts (status 2); those
// it can run around let the run go on and are said, once, with their place:
// as a failure when something the user asked for did not happen (status 3),
// else as a warning that leaves the status alone.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/browser_host.h"
#include "support/host_binary.h"
#include "support/http_test_server.h"
#include "support/port_holder.h"

namespace lwtest {
namespace {


// 1-based number of the first line of `text` that is `line`.
int LineOf(const std::string& text, const std::string& line) {
  int number = 1;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find('\n', start);
    if (text.compare(start, end == std::string::npos ? std::string::npos : end - start, line) == 0) return number;
    if (end == std::string::npos) return 0;
    start = end + 1;
    ++number;
  }
}

// A folder that the test's own user cannot create files in while it lives:
// read-only, and for root (whom permissions do not stop) immutable as well.
// ok() is false where the file system or the capabilities do not allow it.
class UnchangeableFolder {
 public:
  explicit UnchangeableFolder(std::string path) : path_(std::move(path)) {
    ::chmod(path_.c_str(), 0555);
    if (::geteuid() != 0) {
      ok_ = true;
      return;
    }
    ok_ = SetImmutable(true);
  }
  ~UnchangeableFolder() {
    if (::geteuid() == 0) SetImmutable(false);
    ::chmod(path_.c_str(), 0755);
  }
  UnchangeableFolder(const UnchangeableFolder&) = delete;
  UnchangeableFolder& operator=(const UnchangeableFolder&) = delete;
  bool ok() const { return ok_; }

 private:
  bool SetImmutable(bool on) {
    const int fd = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return done;
  }
  std::string path_;
  bool ok_ = false;
};

// The endpoint is one part of a run, like the database: without it the
// steps still run, so the run ends as one that had a failure on the way.
TEST(StartMistakesE2E, AnEndpointPortInUseLetsTheStepsRunAndEndsWithStatusThree) {
  HttpTestServer server;
  server.serve("/a.html", "text/html", "<!doctype html><title>a</title>");
  BrowserHost host;
  host.set("Browser", "Quit", "1");
  PortHolder holder(host.http_port());
  ASSERT_TRUE(holder.ok());
  host.home().write_cmd(server.url("/a.html") + "\nwindow.external.ExecuteNative('SetToken=1&tok_ran=yes')\n");
  host.home().write_config(host.config_text());
  HostBinary run({"--home", host.home().path()}, kNoDisplay);
  ASSERT_EQ(run.wait(kBinaryRunMs), 3) << run.standard_error();
  const std::string err = run.standard_error();
  EXPECT_EQ(CountOf(err, "config.ini [HTTPServer]: port " + std::to_string(host.http_port()) +
                             " is in use; the endpoint did not start\n"),
            1)
      << err;
  EXPECT_EQ(err.find("set-up stopped"), std::string::npos) << err;
  EXPECT_NE(err.find("2 steps run, 1 failure (config.ini [HTTPServer])"), std::string::npos) << err;
  EXPECT_EQ(host.home().read("token.txt"), "\xEF\xBB\xBFtok_ran=yes\r\n");
}

// Nothing is started on a home the host could not run to a clean end: no
// browser, no endpoint, no step; one line says why.
TEST(StartMistakesE2E, AHomeTheRunCannotUseEndsWithStatusTwoBeforeAnythingStarts) {
  const std::string unwritable = "lanternworks: config.ini cannot be written (";
  struct Case {
    const char* name;
    bool has_cmd;
    // Puts config.ini in place; a folder named "fixed" in `elsewhere` is
    // then made unchangeable.
    std::function<void(BrowserHost&, TempHome& elsewhere)> arrange;
    std::string line;  // what standard error starts with
  };
  const std::vector<Case> cases = {
      {"no cmd.txt with Quit=1", false,
       [](BrowserHost& host, TempHome&) { host.home().write_config(host.config_text()); },
       "lanternworks: no cmd.txt in the home folder\n"},
      {"config.ini a link into a folder the host may not change", true,
       [](BrowserHost& host, TempHome& elsewhere) {
         elsewhere.write("fixed/config.ini", host.config_text());
         std::filesystem::create_symlink(elsewhere.file("fixed/config.ini"), host.home().file("config.ini"));
       },
       unwritable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BrowserHost host;
    TempHome elsewhere;
    host.set("Browser", "Quit", "1");
    if (c.has_cmd) host.home().write_cmd("document.title = 'never runs'\n");
    c.arrange(host, elsewhere);
    std::unique_ptr<UnchangeableFolder> fixed;
    if (elsewhere.exists("fixed")) {
      fixed = std::make_unique<UnchangeableFolder>(elsewhere.file("fixed"));
      if (!fixed->ok()) {
        std::cerr << "skipped: no folder can be made unchangeable for root here\n";
        continue;
      }
    }
    HostBinary run({"--home", host.home().path()}, kNoDisplay);
    ASSERT_EQ(run.wait(kBinaryRunMs), 2) << run.standard_error();
    const std::string err = run.standard_error();
    EXPECT_TRUE(err.starts_with(c.line)) << err;
    EXPECT_EQ(CountOf(err, "\n"), 1) << "one line, no summary of a run that did not start:\n" << err;
    EXPECT_FALSE(host.log_contains("LaunchChrome")) << host.log();
    EXPECT_FALSE(host.log_contains("HTTPServer:Active")) << host.log();
    EXPECT_FALSE(host.home().exists("token.txt")) << "nothing to save from a run that did not start";
  }
}

// With Quit=0 a home without cmd.txt may be waiting for /cmd: said once,
// and the host stays up with its browser and endpoint.
TEST(StartMistakesE2E, NoCmdTxtWithQuitZeroIsAWarningAndTheHostWaits) {
  BrowserHost host;
  host.home().write_config(host.config_text());
  HostBinary run({"--home", host.home().path()}, kNoDisplay);
  ASSERT_TRUE(WaitForFile(host.home().file("log/" + TodaysLogName()),
                          [](const std::string& log) { return log.find("CDP Ready") != std::string::npos; }, kBinaryRunMs))
      << run.standard_error();
  run.signal(SIGTERM);
  ASSERT_EQ(run.wait(kBinaryRunMs), 128 + SIGTERM) << run.standard_error();
  const std::string warning =
      "lanternworks: no cmd.txt in the home folder; nothing runs until /cmd starts a command file";
  EXPECT_EQ(CountOf(run.standard_error(), warning + "\n"), 1) << run.standard_error();
  EXPECT_TRUE(host.log_contains(" " + warning + "\r\n")) << host.log();
  EXPECT_TRUE(host.log_contains("HTTPServer:Active")) << host.log();
}

// Mistakes the run goes past keep their old effect, are said once per place
// on standard error and in the log however often the place is met, and
// leave the exit status alone.
TEST(StartMistakesE2E, MistakesTheRunGoesPastAreSaidOncePerPlace) {
  HttpTestServer server;
  server.serve("/a.html", "text/html", "<!doctype html><title>a</title>");
  BrowserHost host;
  host.set("Browser", "Quit", "1");
  host.set("Browser", "DefaultSleep", "0 ; none");
  host.set("Browser", "UserAgent", "");  // no write-back to move the lines
  host.set("Browsr", "Quit", "1");
  host.home().write_include("x.js", "// sets window.y\nwindow.y = '<#tok_missing>' + '<#tok_known>'\n");
  host.home().write_tokens("tok_known=k\r\n");
  host.home().write_cmd(
      server.url("/a.html") + "\ndocument.title = 'a<#tok_nmae>b'\nsleep 2s\ninclude x.js\ninclude x.js\n"
      "window.external.ExecuteNative('SetToken=1&tok_seen=' + document.title + window.y)\n");
  const std::string config = host.config_text();
  host.home().write_config(config);
  HostBinary run({"--home", host.home().path()}, kNoDisplay);
  ASSERT_EQ(run.wait(kBinaryRunMs), 0) << run.standard_error();
  const std::string err = run.standard_error();
  const std::vector<std::string> said = {
      "config.ini:" + std::to_string(LineOf(config, "DefaultSleep=0 ; none")) +
          ": [Browser] DefaultSleep: '0 ; none' is not a number; 0 used",
      "config.ini:" + std::to_string(LineOf(config, "[Browsr]") + 1) + ": unknown setting [Browsr] Quit",
      "cmd.txt:2: unknown token tok_nmae (empty text used)",
      "cmd.txt:3: sleep: '2s' is not a whole number of milliseconds; no pause",
      "include/x.js:2: unknown token tok_missing (empty text used)",
  };
  for (const std::string& line : said) {
    EXPECT_EQ(CountOf(err, line + "\n"), 1) << line << " in\n" << err;
    EXPECT_EQ(host.log_count(" " + line + "\r\n"), 1) << line << " in the log";
  }
  EXPECT_NE(err.find("6 steps run, no failures"), std::string::npos) << err;
  EXPECT_NE(host.home().read("token.txt").find("tok_seen=abk\r\n"), std::string::npos) << host.home().read("token.txt");
}

}  // namespace
}  // namespace lwtest
