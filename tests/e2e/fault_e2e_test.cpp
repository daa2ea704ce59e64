// Faults from outside the host, with the real components: a browser that
// stops answering, a disk that fills up at the close, a page that floods the
// bridge while a step runs. Each case checks what the user gets: the exit
// status or failure, the line that says why, token.txt whole, nothing left
// behind, and the next step's result.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "app/form.h"
#include "base/run_outcome.h"
#include "bridge/dispatcher.h"
#include "bridge/page_output.h"
#include "support/browser_host.h"
#include "support/host_binary.h"
#include "support/http_test_server.h"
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
  ASSERT_TRUE(host.pump_until([] { return GlobalVarStore["ran"] == "yes"; }, kWaitMs)) << host.log();
  for (int i = 0; i < 200; ++i) Form1->TokenList->Set("tok_" + std::to_string(i), std::string(100, 'v'));
  const int browserPid = host.browser_pid();
  {
    FileSizeLimit diskFull(4096);
    Form1->Close();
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
  ASSERT_TRUE(host.pump_until([] { return Form1->closed; }, 4 * kWaitMs)) << host.log();

  EXPECT_EQ(GlobalVarStore["answered"], "5000");
  EXPECT_EQ(GlobalVarStore["n0"], "0");
  EXPECT_EQ(GlobalVarStore["n4999"], "4999");
  EXPECT_EQ(GlobalVarStore["next"], "flood kept");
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
  host.home().write_cmd(server.url("/page.html") + "\n" +
                        "(setTimeout(() => { const end = Date.now() + 4000; while (Date.now() < end); }, 0), "
                        "window.external.SaveToPDF('shot.pdf'))\n" +
                        "window.external.SetGlobalVar('next', 'ran')\n");
  ASSERT_TRUE(host.start());
  // The step's evaluation holds the window thread, so the kill comes from
  // a thread of its own once the capture was asked for.
  const int pid = host.browser_pid();
  std::thread killer([&] {
    if (WaitForFile(host.home().path() + "log/" + TodaysLogName(),
                    [](const std::string& log) { return log.find("OnBindingCalled method = [SaveToPDF]") != std::string::npos; },
                    kWaitMs))
      ::kill(pid, SIGKILL);
  });
  const bool closed = host.pump_until([] { return Form1 && Form1->closed; }, kWaitMs);
  killer.join();
  ASSERT_TRUE(closed) << LogTail(host);

  EXPECT_FALSE(host.log_contains("PDF saved: ")) << "the kill came after the capture";
  EXPECT_EQ(PendingCaptureCount(), 0u) << "a capture of the lost browser is still waiting";
  EXPECT_EQ(lw::WorstFailure(), lw::ExitStatus::kBrowserLost);
  const auto failures = lw::Failures();
  ASSERT_EQ(failures.size(), 2u);
  EXPECT_EQ(failures[0].place, "SaveToPDF");
  EXPECT_EQ(failures[0].message,
            "the browser was lost before the capture was written: " + host.home().path() + "out/shot.pdf");
  EXPECT_EQ(failures[1].place, "browser");
  EXPECT_FALSE(host.home().exists("out/shot.pdf"));
  EXPECT_EQ(GlobalVarStore.count("next"), 0u) << "the script ran on after the loss";
  EXPECT_EQ(host.home().read("token.txt"), kTokens);
  EXPECT_TRUE(Temporaries(host.home().path()).empty());
  EXPECT_TRUE(PollUntil([&] { return ProcessesWithArg(host.home().path() + "chrome_profile").empty(); }, kWaitMs))
      << "a browser process was left behind";
}

}  // namespace
}  // namespace lwtest
