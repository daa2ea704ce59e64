// The run record of the built program, read back as a program reads it: a
// script replaced through the endpoint is listed beside the file that took
// its place, and a home whose path is not UTF-8 still gives valid JSON.
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <optional>
#include <string>

#include "base/json_text.h"
#include "base/text_file.h"
#include "base/utf_text.h"
#include "support/browser_host.h"
#include "support/host_binary.h"
#include "support/http_test_server.h"
#include "support/junit_schema.h"

namespace lwtest {
namespace {


// The one run record in `logDir`, which must be valid UTF-8 and JSON.
std::optional<Json> RunRecordIn(const std::string& logDir) {
  std::optional<Json> found;
  for (const auto& e : std::filesystem::directory_iterator(logDir)) {
    const std::string name = e.path().filename().string();
    if (!name.starts_with("run-") || !name.ends_with(".json")) continue;
    EXPECT_FALSE(found) << "more than one run record";
    const std::string text = ReadFileBytes(e.path().string());
    EXPECT_EQ(ValidUtf8(text), text) << "not UTF-8: " << text;
    found = ParseJson(text);
    EXPECT_TRUE(found) << "not JSON: " << text;
  }
  return found;
}

// A flow started over the endpoint replaces the running script by default:
// the run says where the old one stopped, on standard error and in its
// record, and the record names the request that started the new file.
TEST(RunRecordE2E, AReplacedScriptIsListedWithTheFileThatTookItsPlace) {
  HttpTestServer server;
  for (const char* page : {"/a.html", "/b.html", "/c.html"}) server.serve(page, "text/html", "<title>t</title>");
  BrowserHost host;
  host.set("Browser", "Quit", "1");
  host.home().write_cmd(server.url("/a.html") + "\nsleep 600000\n" + server.url("/c.html") + "\n");
  host.home().write("job2.txt", server.url("/b.html") + "\ndocument.title = 'job2'\n");
  host.home().write_config(host.config_text());
  HostBinary run({"--home", host.home().path()});
  ASSERT_TRUE(WaitForFile(host.home().file("log/" + TodaysLogName()),
                          [](const std::string& log) { return log.find("Advance - sleep=600000") != std::string::npos; },
                          kBinaryRunMs));

  httplib::Client cli("127.0.0.1", host.http_port());
  cli.set_read_timeout(kBinaryRunMs / 1000, 0);
  const auto res = cli.Get("/cmd?-cmd=job2.txt");
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  ASSERT_EQ(res->status, 200) << res->body;
  const std::string runId = MemberText(*ParseJson(res->body), "run_id");
  ASSERT_FALSE(runId.empty()) << res->body;

  const auto status = run.wait(kBinaryRunMs);
  ASSERT_TRUE(status.has_value());
  const std::string err = run.standard_error();
  EXPECT_EQ(*status, 0) << err;
  const std::string line = "cmd.txt:3: script replaced by job2.txt (endpoint request) before this step";
  EXPECT_NE(err.find(line + "\n"), std::string::npos) << err;
  EXPECT_EQ(err.find(line), err.rfind(line)) << "said twice: " << err;
  EXPECT_NE(host.home().log_text().find(line + "\r\n"), std::string::npos);
  EXPECT_EQ(server.hits("/c.html"), 0);

  const std::optional<Json> record = RunRecordIn(host.home().file("log"));
  ASSERT_TRUE(record);
  EXPECT_EQ((*record)["steps_run"], 4);
  EXPECT_EQ((*record)["scripts"], Json::parse(R"([{"file": "cmd.txt", "steps_run": 2, "replaced_at": "cmd.txt:3"},
                                                  {"file": "job2.txt", "run_id": ")" + runId + R"(", "steps_run": 2}])"));
}

// What each step did, as CI and a person read it afterwards: the record's
// steps with their outcome and the page each left, and junit.xml in the
// run's folder (and where --junit asked) that the JUnit schema accepts.
TEST(RunRecordE2E, EachStepIsRecordedAndJUnitShowsTheFailures) {
  HttpTestServer server;
  server.serve("/a.html", "text/html", "<title>a</title>");
  server.serve("/gone.html", "text/html", "<title>gone</title>", 404);
  BrowserHost host;
  host.set("Browser", "Quit", "1");
  host.home().write_cmd(server.url("/a.html") + "\n" + server.url("/gone.html") +
                        "\nwaitfor 300 document.querySelector('#never')\nnever()\n");
  host.home().write_config(host.config_text());
  const std::string copy = host.home().file("results.xml");
  HostBinary run({"--home", host.home().path(), "--junit", copy});
  const auto status = run.wait(kBinaryRunMs);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 4) << run.standard_error();

  const std::optional<Json> record = RunRecordIn(host.home().file("log"));
  ASSERT_TRUE(record);
  const Json& steps = (*record)["steps"];
  ASSERT_EQ(steps.size(), 3u) << record->dump(2);
  const std::pair<const char*, const char*> expected[] = {{"navigate", "ok"}, {"navigate", "failed"}, {"waitfor", "failed"}};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(steps[i]["kind"], expected[i].first);
    EXPECT_EQ(steps[i]["outcome"], expected[i].second);
    EXPECT_EQ(steps[i]["line"], static_cast<int>(i) + 1);
    EXPECT_GE(steps[i]["duration_ms"].get<long long>(), 0);
  }
  EXPECT_EQ(steps[0]["url"], server.url("/a.html"));
  EXPECT_EQ(steps[1]["url"], server.url("/gone.html"));
  EXPECT_NE(MemberText(steps[1], "error").find("HTTP status 404"), std::string::npos);
  EXPECT_EQ(steps[2]["text"], "300 document.querySelector('#never')");

  const std::string junit = MemberText(*record, "folder") + "junit.xml";
  EXPECT_EQ(JUnitSchemaProblems(junit), "");
  const std::string xml = ReadFileBytes(junit);
  EXPECT_NE(xml.find("failures=\"2\""), std::string::npos) << xml;
  EXPECT_NE(xml.find("cmd.txt:2: navigation failed: HTTP status 404"), std::string::npos) << xml;
  EXPECT_EQ(ReadFileBytes(copy), xml);
}

// A home folder (and so every file written in it) whose path holds a byte
// that is not UTF-8.
TEST(RunRecordE2E, AHomeWhosePathIsNotUtf8GivesAValidRecord) {
  HttpTestServer server;
  server.serve("/a.html", "text/html", "<title>a</title><p>shot</p>");
  BrowserHost host;
  const std::string home = host.home().file("h\xff/");
  host.set("Browser", "Quit", "1");
  host.set("Browser", "ProfileDir", host.home().file("profile"));
  host.home().write("h\xff/config.ini", host.config_text());
  host.home().write("h\xff/cmd.txt", server.url("/a.html") + "\nwindow.external.SaveToPNG('shot')\n");
  HostBinary run({"--home", home});
  const auto status = run.wait(kBinaryRunMs);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0) << run.standard_error();
  ASSERT_TRUE(host.home().exists("h\xff/out/shot.png"));

  const std::optional<Json> record = RunRecordIn(home + "log");
  ASSERT_TRUE(record);
  const std::string shown = host.home().file("h\\xff/");
  EXPECT_EQ((*record)["home"], shown);
  EXPECT_EQ((*record)["files_written"], Json::array({shown + "out/shot.png"}));
  EXPECT_EQ((*record)["scripts"][0]["file"], "cmd.txt");
}

}  // namespace
}  // namespace lwtest
