// The built program run as cron or CI runs it, from a fresh home with
// [Browser] Quit=1: every outcome ends the process within a bounded time,
// with its own exit status and one English line on standard error saying
// what failed and where; signals close in order without tearing token.txt.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/text_file.h"
#include "support/browser_host.h"
#include "support/host_binary.h"
#include "support/http_test_server.h"

namespace lwtest {
namespace {

struct Outcome {
  int status = -1;
  std::string err;
};

// `home` holds config.ini from `host` (Quit=1 unless the case says otherwise).
Outcome RunToEnd(BrowserHost& host, const std::map<std::string, std::string>& env = kNoDisplay) {
  host.home().write_config(host.config_text());
  HostBinary run({"--home", host.home().path()}, env);
  const auto status = run.wait(kBinaryRunMs);
  EXPECT_TRUE(status.has_value()) << "the host did not end within " << kBinaryRunMs << " ms";
  return {status.value_or(-1), run.standard_error()};
}

std::vector<std::string> TemporariesOf(const std::string& home, const std::string& file) {
  std::vector<std::string> found;
  for (const auto& e : std::filesystem::directory_iterator(home)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with(file + ".")) found.push_back(name);
  }
  return found;
}

// The texts of the run records under the home's log/.
std::vector<std::string> RunRecords(TempHome& home) {
  std::vector<std::string> records;
  for (const auto& e : std::filesystem::directory_iterator(home.file("log")))
    if (e.path().filename().string().starts_with("run-")) records.push_back(home.read("log/" + e.path().filename().string()));
  return records;
}

// What a run says at its end, however it ended: the summary line with its
// status and the report it wrote, a run record with the same status, and
// no ports.txt left.
void ExpectRunReported(TempHome& home, const std::string& err, int status) {
  EXPECT_EQ(CountOf(err, "lanternworks: "), 1) << err;
  const std::string end = ", exit status " + std::to_string(status) + ", report ";
  const std::size_t at = err.find(end + home.path() + "log/runs/");
  ASSERT_NE(at, std::string::npos) << err;
  const std::size_t path = at + end.size();
  EXPECT_TRUE(std::filesystem::is_regular_file(err.substr(path, err.find('\n', at) - path))) << err;
  const std::vector<std::string> records = RunRecords(home);
  ASSERT_EQ(records.size(), 1u) << "one run record";
  EXPECT_NE(records[0].find("\"exit_status\": " + std::to_string(status) + ","), std::string::npos) << records[0];
  EXPECT_FALSE(home.exists("ports.txt"));
}

TEST(UnattendedE2E, ExitStatusAndStandardErrorTellHowTheScriptWent) {
  HttpTestServer server;
  server.serve("/a.html", "text/html", "<!doctype html><title>a</title>");
  const int closed = FreeTcpPort();
  struct Case {
    const char* name;
    std::string cmd;
    std::map<std::string, std::string> include;
    int status;
    std::string line;  // the failure's line on standard error; "" for none
  };
  const std::vector<Case> cases = {
      {"good run", server.url("/a.html") + "\nsleep 10\ndocument.title = 'x'\n", {}, 0, ""},
      {"throwing line stops the script", server.url("/a.html") + "\nslep 1000\nnever()\n", {}, 4,
       "cmd.txt:2: script line failed: SyntaxError: Unexpected number"},
      {"rejected promise", "\n# comment\n(async () => { throw new Error('boom'); })()\n", {}, 4,
       "cmd.txt:3: script line failed: Error: boom"},
      {"HTTP 404", server.url("/missing.html") + "\n", {}, 3,
       "cmd.txt:1: navigation failed: HTTP status 404: " + server.url("/missing.html")},
      {"refused connection", "http://127.0.0.1:" + std::to_string(closed) + "/\n", {}, 3,
       "cmd.txt:1: navigation failed: net::ERR_CONNECTION_REFUSED"},
      {"missing include", "include x.js\ndocument.title = 'after'\n", {}, 3,
       "cmd.txt:1: include not found: include/x.js"},
      {"include with a syntax error", "include bad.js\n", {{"bad.js", "let 1x = 2;"}}, 3,
       "cmd.txt:1: include failed: include/bad.js: SyntaxError: Invalid or unexpected token"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BrowserHost host;
    host.set("Browser", "Quit", "1");
    host.home().write_cmd(c.cmd);
    for (const auto& [name, text] : c.include) host.home().write_include(name, text);
    const Outcome out = RunToEnd(host);
    EXPECT_EQ(out.status, c.status) << out.err;
    if (!c.line.empty()) {
      EXPECT_EQ(CountOf(out.err, c.line), 1) << out.err;
    }
    EXPECT_NE(out.err.find("exit status " + std::to_string(c.status) + ", report "), std::string::npos) << out.err;
    EXPECT_TRUE(host.home().exists("token.txt")) << "the close saves the tokens";
  }
}

// Standard output into a file is written in blocks, but a line never waits
// for the next block: what a step printed shows while the host sits in a
// long pause, and nothing printed is lost at the end.
TEST(UnattendedE2E, PrintedLinesReachAFileBeforeALongPauseAndAtTheEnd) {
  for (const bool quiet : {false, true}) {
    SCOPED_TRACE(quiet ? "--quiet" : "memo lines");
    BrowserHost host;
    host.set("Browser", "Quit", "1");
    host.home().write_cmd("console.log('before the pause')\nsleep 600000\n");
    host.home().write_config(host.config_text());
    std::vector<std::string> args = {"--home", host.home().path()};
    if (quiet) args.push_back("--quiet");
    HostBinary run(args, kNoDisplay);
    EXPECT_TRUE(PollUntil([&] { return run.standard_output().find("before the pause") != std::string::npos; }, kBinaryRunMs))
        << run.standard_output();
    run.signal(SIGTERM);
    ASSERT_TRUE(run.wait(kBinaryRunMs).has_value());
  }
  // A flood of lines, then the end: every line is there, in order.
  BrowserHost host;
  host.set("Browser", "Quit", "1");
  host.home().write_cmd("for (let i = 0; i < 5000; i++) console.log('n' + i)\n");
  host.home().write_config(host.config_text());
  HostBinary run({"--home", host.home().path(), "--quiet"}, kNoDisplay);
  ASSERT_EQ(run.wait(kBinaryRunMs), 0) << run.standard_error();
  std::string expected;
  for (int i = 0; i < 5000; ++i) expected += "n" + std::to_string(i) + "\n";
  EXPECT_TRUE(run.standard_output() == expected) << run.standard_output().size();
}

// The reader holds back while the host is behind a flood; at the end the
// host blocks for the browser's exit, and its close request must still go out.
TEST(UnattendedE2E, ARunThatEndsWhileItsPageFloodsTheConsoleClosesTheBrowserAtOnce) {
  BrowserHost host;
  host.set("Browser", "Quit", "1");
  host.home().write_cmd(
      "setInterval(() => { for (let i = 0; i < 3000; i++) console.log('flood ' + i) }, 0)\nsleep 300\n");
  host.home().write_config(host.config_text());
  HostBinary run({"--home", host.home().path()}, kNoDisplay);
  ASSERT_EQ(run.wait(kBinaryRunMs), 0) << run.standard_error();
  const std::string log = host.home().read("log/" + TodaysLogName());
  EXPECT_NE(log.find("CloseBrowserAndExit - browser exited"), std::string::npos) << log.substr(log.size() - std::min<size_t>(log.size(), 3000));
}

// `lanternworks | head -1`: the reader of standard output leaves at once;
// the run still ends in order, with its tokens saved, and says so once.
TEST(UnattendedE2E, AStandardOutputWhoseReaderLeftDoesNotEndTheRun) {
  HttpTestServer server;
  server.serve("/a.html", "text/html", "<!doctype html><title>a</title>");
  BrowserHost host;
  host.set("Browser", "Quit", "1");
  host.home().write_tokens("tok_a=kept\n");
  host.home().write_cmd(server.url("/a.html") + "\nfor (let i = 0; i < 2000; i++) console.log('n' + i)\n" +
                        "window.external.ExecuteNative('SetToken=1&tok_b=set late')\n");
  host.home().write_config(host.config_text());
  HostBinary run({"--home", host.home().path()}, kNoDisplay, HostBinary::Output::ClosedPipe);
  ASSERT_EQ(run.wait(kBinaryRunMs), 0) << run.standard_error();
  EXPECT_EQ(CountOf(run.standard_error(), "standard output was closed; the run goes on without it"), 1)
      << run.standard_error();
  EXPECT_NE(host.home().read("token.txt").find("tok_b=set late"), std::string::npos) << host.home().read("token.txt");
}

// On a terminal the status line is redrawn in place on standard output:
// a line to standard error starts on a line of its own, the status shows
// the step that runs (the failing one, not one drawn earlier), and the
// last line the shell's prompt follows is the summary.
TEST(UnattendedE2E, OnATerminalEachLineOfStandardErrorStandsAloneAndTheStatusShowsTheRunningStep) {
  HttpTestServer server;
  server.serve("/a.html", "text/html", "<!doctype html><title>a</title>");
  BrowserHost host;
  host.set("Browser", "Quit", "1");
  host.home().write_cmd(server.url("/a.html") + "\nsleep 300\ndocument.title = 'x'\nnosuchfunction()\n");
  host.home().write_config(host.config_text());
  HostBinary run({"--home", host.home().path()}, kNoDisplay, HostBinary::Output::Terminal);
  ASSERT_EQ(run.wait(kBinaryRunMs), 4);
  const std::string shown = run.standard_output();
  const std::string failure = "cmd.txt:4: script line failed: ReferenceError: nosuchfunction is not defined\n";
  const size_t failed = shown.find(failure);
  ASSERT_NE(failed, std::string::npos) << shown;
  const size_t summary = shown.rfind("lanternworks: 4 steps run");
  ASSERT_NE(summary, std::string::npos) << shown;
  const std::string clear = "\r\x1b[K";
  for (const size_t at : {failed, summary}) {
    const bool ownLine = at == 0 || shown[at - 1] == '\n' || shown.compare(at - clear.size(), clear.size(), clear) == 0;
    EXPECT_TRUE(ownLine) << "glued to what the terminal showed: "
                         << shown.substr(at - std::min<size_t>(at, 120), std::min<size_t>(at, 120) + 40);
  }
  EXPECT_NE(shown.rfind("step 4/4 cmd.txt:4", failed), std::string::npos) << shown.substr(0, failed);
  EXPECT_NE(shown.find("exit status 4, report ", summary), std::string::npos) << shown.substr(summary);
  EXPECT_TRUE(shown.ends_with("/report.html\n")) << shown.substr(summary);
}

// A secret token's value shows in no output of a run, whatever spelling the
// run gives it: the failing URL it was put in (run record, standard error,
// log), the token refill of each page (log), a mistyped legacy command
// built from page data (log, standard output).
TEST(UnattendedE2E, SecretValuesShowInNoOutputOfARun) {
  HttpTestServer server;
  server.serve("/a.html", "text/html", "<!doctype html><title>a</title>");
  BrowserHost host;
  host.set("Browser", "Quit", "1");
  host.set("Browser", "SaveLog", "1");
  host.home().write_tokens("pw_tok_pass=Zq7\"plain\\Secret 42\r\ntok_user=ada\r\n");
  host.home().write_cmd(server.url("/a.html") + "\n" +
                        "window.external.ExecuteNative('CDP_InsertTxt=' + 'Typed' + 'Passw0rd!').catch(() => 0)\n" +
                        server.url("/login") + "?user=<#tok_user>&pass=<#pw_tok_pass>\n");
  host.home().write_config(host.config_text());
  HostBinary run({"--home", host.home().path()}, kNoDisplay);
  ASSERT_EQ(run.wait(kBinaryRunMs), 3) << run.standard_error();
  std::string record;
  for (const std::string& text : RunRecords(host.home())) record += text;
  const std::string log = host.home().read("log/" + TodaysLogName());
  EXPECT_NE(record.find("HTTP status 404: " + server.url("/login") + "?user=ada&pass=<19 chars>"), std::string::npos)
      << record;
  EXPECT_NE(log.find("window.__GV[\\\"pw_tok_pass\\\"] = \\\"<19 chars>\\\""), std::string::npos) << log;
  EXPECT_NE(log.find("CDP_InsertTxt=<14 chars>"), std::string::npos) << log;
  const std::string err = run.standard_error();
  const std::size_t report = err.rfind(", report ") + 9;
  ASSERT_NE(report, std::string::npos + 9) << err;
  const std::pair<const char*, std::string> outputs[] = {{"run record", record},
                                                         {"report", ReadFileBytes(err.substr(report, err.find('\n', report) - report))},
                                                         {"log", log},
                                                         {"standard error", run.standard_error()},
                                                         {"standard output", run.standard_output()}};
  for (const auto& [name, text] : outputs)
    for (const char* part : {"Zq7", "Secret", "TypedPassw0rd"})
      EXPECT_EQ(text.find(part), std::string::npos) << part << " in the " << name << ":\n" << text;
}

// A script line whose evaluation the host's own close cuts short did not
// fail: the run ends with the status of the close.
TEST(UnattendedE2E, AScriptLineCutShortByTheHostsCloseIsNoFailure) {
  HttpTestServer server;
  server.serve("/a.html", "text/html", "<!doctype html><title>a</title>");
  struct Case {
    const char* name;
    std::string line;
    int signal;  // sent once the line is evaluated; 0: none
    int status;
  };
  const Case cases[] = {
      {"the page quits", "window.external.Quit()", 0, 0},
      {"a signal comes", "new Promise(() => {})", SIGTERM, 128 + SIGTERM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BrowserHost host;
    host.home().write_cmd(server.url("/a.html") + "\n" + c.line + "\ndocument.title = 'not reached'\n");
    host.home().write_config(host.config_text());
    HostBinary run({"--home", host.home().path()}, kNoDisplay);
    if (c.signal != 0) {
      ASSERT_TRUE(WaitForFile(host.home().file("log/" + TodaysLogName()), [&](const std::string& log) {
        return log.find("Advance - CallJS=" + c.line) != std::string::npos;
      }, kBinaryRunMs));
      run.signal(c.signal);
    }
    EXPECT_EQ(run.wait(kBinaryRunMs), c.status) << run.standard_error();
    EXPECT_EQ(run.standard_error().find("failed"), std::string::npos) << run.standard_error();
    EXPECT_NE(run.standard_error().find("2 steps run, no failures"), std::string::npos) << run.standard_error();
  }
}

TEST(UnattendedE2E, BrowserThatCannotStartEndsTheRunWithStatusFiveAndItsReason) {
  struct Case {
    const char* name;
    std::string exe;
    std::map<std::string, std::string> env;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"exits at once", "/bin/true", kNoDisplay, "browser exited at once (exit status 0)"},
      {"missing executable", "/nonexistent/chromium", kNoDisplay,
       "ChromeExe not found: /nonexistent/chromium"},
      {"display that cannot be opened", "/usr/bin/chromium", {{"DISPLAY", ":77"}},
       "no display: cannot open display :77"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BrowserHost host;
    host.set("Browser", "Quit", "1");
    host.set("Browser", "ChromeExe", c.exe);
    host.home().write_cmd("document.title = 'never runs'\n");
    const Outcome out = RunToEnd(host, c.env);
    EXPECT_EQ(out.status, 5) << out.err;
    // One line with the reason, then the summary (which names it again).
    EXPECT_EQ(CountOf(out.err, "\n"), 2) << out.err;
    EXPECT_NE(out.err.substr(0, out.err.find('\n')).find(c.reason), std::string::npos) << out.err;
    if (c.exe == "/bin/true") {
      // StartRetries defaults to 2, and the retries wait, longer each time.
      EXPECT_TRUE(host.log_contains("retry 1 of 2 in 500 ms")) << host.log();
      EXPECT_TRUE(host.log_contains("retry 2 of 2 in 1000 ms")) << host.log();
    }
  }
}

TEST(UnattendedE2E, CommandLineAndHomeMistakesEndWithStatusTwo) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--frobnicate"}, "lanternworks: unknown option --frobnicate"},
      {{"--home", "/nonexistent/lw-home"}, "lanternworks: home folder not found: /nonexistent/lw-home/"},
  };
  for (const auto& [args, line] : cases) {
    SCOPED_TRACE(line);
    HostBinary run(args, kNoDisplay);
    EXPECT_EQ(run.wait(kBinaryRunMs), 2);
    EXPECT_NE(run.standard_error().find(line), std::string::npos) << run.standard_error();
  }
}

// A run paused in a long sleep, ready to be signalled; token.txt starts
// without the byte-order mark every save writes, so a save shows.
class SignalledRun {
 public:
  SignalledRun() {
    host.set("Browser", "Quit", "1");
    host.home().write_cmd("sleep 60000\n");
    host.home().write_tokens("tok_a=1\n");
    host.home().write("token.txt.lwtmp-Ab12Cd", "left by a crash");
    host.home().write_config(host.config_text());
    run = std::make_unique<HostBinary>(std::vector<std::string>{"--home", host.home().path()}, kNoDisplay);
  }
  bool paused() {
    return WaitForFile(host.home().path() + "log/" + LogName(), [](const std::string& log) {
      return log.find("Advance - sleep=60000") != std::string::npos;
    }, kBinaryRunMs);
  }
  static std::string LogName() {
    char day[16];
    const time_t now = ::time(nullptr);
    std::strftime(day, sizeof day, "%Y%m%d", std::localtime(&now));
    return std::string(day) + ".txt";
  }

  BrowserHost host;
  std::unique_ptr<HostBinary> run;
};

const std::string kSavedTokens = "\xEF\xBB\xBFtok_a=1\r\n";

TEST(UnattendedE2E, HangupClosesInOrderSavingTokensAndCleaningOldTemporaries) {
  SignalledRun r;
  ASSERT_TRUE(r.paused());
  EXPECT_TRUE(TemporariesOf(r.host.home().path(), "token.txt").empty()) << "stale temporaries are cleaned at start";
  r.run->signal(SIGHUP);
  EXPECT_EQ(r.run->wait(kBinaryRunMs), 128 + SIGHUP);
  EXPECT_EQ(r.host.home().read("token.txt"), kSavedTokens);
  // The browser's helpers may need a moment after their parent has gone.
  EXPECT_TRUE(PollUntil([&] { return ProcessesWithArg(r.host.home().path() + "chrome_profile").empty(); }, kBinaryRunMs))
      << "no browser process is left behind";
}

// GNU timeout signals the child, then its process group: one request.
TEST(UnattendedE2E, TheSameSignalTwiceAtOnceIsOneOrderedClose) {
  SignalledRun r;
  ASSERT_TRUE(r.paused());
  r.run->signal(SIGTERM);
  r.run->signal(SIGTERM);
  EXPECT_EQ(r.run->wait(kBinaryRunMs), 128 + SIGTERM);
  ExpectRunReported(r.host.home(), r.run->standard_error(), 128 + SIGTERM);
  EXPECT_EQ(r.host.home().read("token.txt"), kSavedTokens);
}

// A hurried exit still reports the run.
TEST(UnattendedE2E, SecondSignalDuringTheCloseLeavesTokenFileWholeAndNoTemporary) {
  SignalledRun r;
  ASSERT_TRUE(r.paused());
  ASSERT_TRUE(r.host.home().exists("ports.txt"));
  r.run->signal(SIGTERM);
  r.run->signal(SIGINT);  // another signal: hurry
  // Both may be pending when the signal thread first looks: either is first.
  const auto status = r.run->wait(kBinaryRunMs);
  EXPECT_TRUE(status == 128 + SIGTERM || status == 128 + SIGINT) << status.value_or(-1);
  ExpectRunReported(r.host.home(), r.run->standard_error(), status.value_or(-1));
  const std::string tokens = r.host.home().read("token.txt");
  EXPECT_TRUE(tokens == kSavedTokens || tokens == "tok_a=1\n") << tokens;
  EXPECT_TRUE(TemporariesOf(r.host.home().path(), "token.txt").empty());
  EXPECT_TRUE(TemporariesOf(r.host.home().path(), "config.ini").empty());
  EXPECT_TRUE(PollUntil([&] { return ProcessesWithArg(r.host.home().path() + "chrome_profile").empty(); }, kBinaryRunMs))
      << "no browser process is left behind";
}

// `timeout` signals the host, then its process group (the browser too):
// every run ends in order and says so, whatever it was doing at the time.
TEST(UnattendedE2E, RunsEndedByTimeoutAreReported) {
  constexpr int kRuns = 20, kSideBySide = 2;
  for (int round = 0; round < kRuns / kSideBySide; ++round) {
    std::vector<std::unique_ptr<BrowserHost>> hosts;
    std::vector<std::unique_ptr<HostBinary>> runs;
    for (int i = 0; i < kSideBySide; ++i) {
      hosts.push_back(std::make_unique<BrowserHost>());
      hosts.back()->set("Browser", "Quit", "1");
      hosts.back()->home().write_cmd("sleep 100\nsleep 60000\n");
      hosts.back()->home().write_config(hosts.back()->config_text());
      runs.push_back(std::make_unique<HostBinary>(std::vector<std::string>{"--home", hosts.back()->home().path()},
                                                  kNoDisplay, HostBinary::Output::File,
                                                  std::vector<std::string>{"/usr/bin/timeout", "--preserve-status", "3"}));
    }
    for (int i = 0; i < kSideBySide; ++i) {
      SCOPED_TRACE("run " + std::to_string(round * kSideBySide + i + 1));
      const auto status = runs[static_cast<std::size_t>(i)]->wait(kBinaryRunMs);
      ASSERT_EQ(status, 128 + SIGTERM) << runs[static_cast<std::size_t>(i)]->standard_error();
      ExpectRunReported(hosts[static_cast<std::size_t>(i)]->home(), runs[static_cast<std::size_t>(i)]->standard_error(),
                        128 + SIGTERM);
    }
  }
}

}  // namespace
}  // namespace lwtest
