// What a run nobody watched leaves of its page when something fails: the
// built program, run as cron runs it, keeps a screenshot, the DOM and the
// failure's facts in its run folder, says what it could not take from a
// browser that is gone, and shows no secret in any of it.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/json_text.h"
#include "base/text_file.h"
#include "support/browser_host.h"
#include "support/host_binary.h"
#include "support/http_test_server.h"
#include "support/junit_schema.h"

namespace lwtest {
namespace {

const std::string kPngSignature = "\x89PNG\r\n\x1a\n";

// The one folder under log/runs/ of a finished run (the run index lies
// beside it); "" when there is none.
std::string RunFolder(const TempHome& home) {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(home.file("log/runs"), ec))
    if (e.is_directory()) found.push_back(e.path().string() + "/");
  EXPECT_EQ(found.size(), 1u);
  return found.empty() ? "" : found.front();
}

Json EvidenceJson(const std::string& folder, const std::string& name = "failure-1.json") {
  return ParseJson(ReadFileBytes(folder + name)).value_or(Json());
}

struct PageRun {
  HttpTestServer server;
  BrowserHost host;

  explicit PageRun(const std::string& page) {
    server.serve("/form.html", "text/html", page);
    host.set("Browser", "Quit", "1");
  }
  std::unique_ptr<HostBinary> start(const std::string& cmd) {
    host.home().write_cmd(cmd);
    host.home().write_config(host.config_text());
    return std::make_unique<HostBinary>(std::vector<std::string>{"--home", host.home().path()}, kNoDisplay);
  }
};

TEST(EvidenceE2E, AWaitForThatTimesOutLeavesThePageAsItWas) {
  PageRun r("<!doctype html><title>Order form</title><script src=\"/gone.js\"></script>"
        "<h1>ORDER-FORM-MARKER</h1><script>console.log('form ready', 3); console.warn('slow backend')</script>");
  const auto run = r.start(r.server.url("/form.html") + "\nwaitfor 500 document.querySelector('#submit')\n");
  const auto status = run->wait(kBinaryRunMs);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 4) << run->standard_error();

  const std::string folder = RunFolder(r.host.home());
  const std::string png = ReadFileBytes(folder + "failure-1.png");
  EXPECT_TRUE(png.starts_with(kPngSignature));
  EXPECT_GT(png.size(), 1000u) << "no picture of a whole viewport";
  EXPECT_NE(ReadFileBytes(folder + "failure-1.html").find("<h1>ORDER-FORM-MARKER</h1>"), std::string::npos);
  const Json json = EvidenceJson(folder);
  EXPECT_EQ(json["place"], "cmd.txt:2");
  EXPECT_EQ(json["url"], r.server.url("/form.html"));
  EXPECT_EQ(json["title"], "Order form");
  EXPECT_EQ(json["console"], Json::parse(R"(["form ready 3", "slow backend"])"));
  EXPECT_NE(MemberText(json, "failed_requests").find("404 " + r.server.url("/gone.js")), std::string::npos) << json;
  EXPECT_EQ(json["screenshot"], "failure-1.png");
  EXPECT_EQ(json["html"], "failure-1.html");
  EXPECT_EQ(json["missing"], "");
}

TEST(EvidenceE2E, ANavigationAnsweredWith404ListsTheFailedRequest) {
  PageRun r("<title>unused</title>");
  const std::string missing = r.server.url("/missing.html");
  const auto run = r.start(missing + "\n");
  const auto status = run->wait(kBinaryRunMs);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 3) << run->standard_error();
  const Json json = EvidenceJson(RunFolder(r.host.home()));
  EXPECT_EQ(json["message"], "navigation failed: HTTP status 404: " + missing);
  EXPECT_EQ(json["url"], missing);
  ASSERT_TRUE(json["failed_requests"].is_array()) << json;
  EXPECT_EQ(json["failed_requests"][0], "404 " + missing);
}

// Nothing can be asked of a browser that is gone; what the host already
// knew (the address, the last console lines) is kept, and it says why the
// rest is missing.
TEST(EvidenceE2E, AKilledBrowserLeavesItsAddressAndConsoleTail) {
  PageRun r("<title>t</title><script>console.log('last words')</script>");
  r.host.set("Browser", "Relaunch", "0");
  const auto run = r.start(r.server.url("/form.html") + "\nsleep 600000\n");
  ASSERT_TRUE(WaitForFile(r.host.home().file("log/" + TodaysLogName()),
                          [](const std::string& log) { return log.find("Advance - sleep=600000") != std::string::npos; },
                          kBinaryRunMs));
  const std::vector<int> browser = ProcessesWithArg("--remote-debugging-port=" + std::to_string(r.host.browser_port()));
  ASSERT_FALSE(browser.empty());
  for (int pid : browser) ::kill(pid, SIGKILL);

  const auto status = run->wait(kBinaryRunMs);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 6) << run->standard_error();
  const std::string folder = RunFolder(r.host.home());
  const Json json = EvidenceJson(folder);
  EXPECT_EQ(json["place"], "browser");
  EXPECT_EQ(json["url"], r.server.url("/form.html"));
  EXPECT_EQ(json["console"], Json::array({"last words"}));
  EXPECT_EQ(json["screenshot"], "");
  EXPECT_EQ(json["missing"], "screenshot, html, title and failed requests: the browser was lost");
  EXPECT_FALSE(std::filesystem::exists(folder + "failure-1.png"));
  // The run's other files are whole too: CI reads junit.xml, a person the report.
  EXPECT_EQ(JUnitSchemaProblems(folder + "junit.xml"), "");
  EXPECT_NE(ReadFileBytes(folder + "junit.xml").find("<failure message=\"browser lost ("), std::string::npos)
      << ReadFileBytes(folder + "junit.xml");
  EXPECT_NE(ReadFileBytes(folder + "report.html").find("last words"), std::string::npos);
}

// The secret shows where the page showed it (the screenshot) and nowhere
// else: not in the DOM file, the console tail, the title or the address.
TEST(EvidenceE2E, ASecretTokenIsInNoFileOfTheRunFolder) {
  const std::string secret = "Sup3rSecretValue";
  PageRun r("<title>login</title><input id=\"pw\">");
  r.host.home().write_tokens("pw_login=" + secret + "\n");
  const auto run = r.start(r.server.url("/form.html") +
                           "\ndocument.querySelector('#pw').value = '<#pw_login>'; document.body.dataset.k = "
                           "'<#pw_login>'; document.title = 'for <#pw_login>'; console.log('typed', '<#pw_login>')\n"
                           "throw new Error('stop here')\n");
  const auto status = run->wait(kBinaryRunMs);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 4) << run->standard_error();

  const std::string folder = RunFolder(r.host.home());
  const Json json = EvidenceJson(folder);
  EXPECT_EQ(json["console"], Json::array({"typed <16 chars>"})) << "the line was not kept, so proves nothing";
  EXPECT_EQ(json["title"], "for <16 chars>");
  // Every file the run left in log/ (the browser's own output aside, which
  // the host does not write): evidence, report, index, junit.xml, run
  // record and daily log.
  std::vector<std::string> looked;
  for (const auto& e : std::filesystem::recursive_directory_iterator(r.host.home().file("log"))) {
    const std::string name = e.path().filename().string();
    if (!e.is_regular_file() || name.starts_with("browser-")) continue;
    looked.push_back(name);
    EXPECT_EQ(ReadFileBytes(e.path().string()).find(secret), std::string::npos) << e.path();
  }
  for (const char* name : {"failure-1.png", "failure-1.html", "failure-1.json", "report.html", "junit.xml", "index.html"})
    EXPECT_NE(std::find(looked.begin(), looked.end(), name), looked.end()) << name << " was not written";
}

}  // namespace
}  // namespace lwtest
