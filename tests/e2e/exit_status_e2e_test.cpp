// Exit status 0 means every effect happened. The built program, run as cron
// runs it, through each way a run can lose work or misreport it: each case
// asserts the status, the one line on standard error that says what went
// wrong and where, and the files the run leaves.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/browser_host.h"
#include "support/host_binary.h"
#include "support/http_test_server.h"
#include "support/port_holder.h"

namespace lwtest {
namespace {

struct Case {
  const char* name;
  std::string cmd;
  std::map<std::string, std::string> files;  // home-relative path -> content, written before the run
  int status;
  std::vector<std::string> lines;  // each once on standard error
  std::vector<std::string> made;   // files the run leaves in the home
  std::vector<std::string> absent;
  std::map<std::string, std::string> settings = {};  // "Section/Key" -> value
  bool without_cmd = false;
};

void RunCase(const Case& c) {
  SCOPED_TRACE(c.name);
  BrowserHost host;
  host.set("Browser", "Quit", "1");
  for (const auto& [key, value] : c.settings) {
    const auto slash = key.find('/');
    host.set(key.substr(0, slash), key.substr(slash + 1), value);
  }
  if (!c.without_cmd) host.home().write_cmd(c.cmd);
  for (const auto& [path, text] : c.files) host.home().write(path, text);
  host.home().write_config(host.config_text());
  HostBinary run({"--home", host.home().path()}, kNoDisplay);
  const auto status = run.wait(kBinaryRunMs);
  ASSERT_TRUE(status.has_value()) << "the host did not end within " << kBinaryRunMs << " ms";
  const std::string err = run.standard_error();
  EXPECT_EQ(*status, c.status) << err;
  for (const std::string& line : c.lines) EXPECT_EQ(CountOf(err, line + "\n"), 1) << line << "\n" << err;
  // A set-up mistake stops the run before it starts: nothing to sum up.
  if (c.status != 2) {
    EXPECT_NE(err.find("exit status " + std::to_string(c.status) + ", report "), std::string::npos) << err;
  }
  for (const std::string& file : c.made) EXPECT_TRUE(host.home().exists(file)) << file;
  for (const std::string& file : c.absent) EXPECT_FALSE(host.home().exists(file)) << file;
}

TEST(ExitStatusE2E, WhatTheBridgeWasAskedForHappenedOrTheRunSaysWhereItDidNot) {
  HttpTestServer server;
  server.serve("/a.html", "text/html", "<!doctype html><title>a</title>");
  server.serve("/report.csv", "text/csv", "day,total\n1,2\n");
  server.serve("/forbidden.csv", "text/plain", "login required", 403);
  const std::string page = server.url("/a.html") + "\n";
  // The line waits for the call's answer; the page handles a refusal, so
  // only the host's own account of it can fail the run.
  const auto download = [&](const std::string& path, const std::string& target) {
    return "window.external.DownloadFile('" + server.url(path) + "', '" + target + "').catch(e => String(e))\n";
  };
  const std::vector<Case> cases = {
      {"download that arrives", page + download("/report.csv", "report.csv"), {}, 0, {}, {"out/report.csv"}, {}},
      {"download refused by the server",
       page + download("/forbidden.csv", "report.csv"),
       {{"out/old.csv", "yesterday"}},
       3,
       {"DownloadFile: download failed: HTTP status 403: " + server.url("/forbidden.csv")},
       {"out/old.csv"},
       {"out/report.csv"}},
      {"script file missing",
       page + "window.external.execScript('none.js'); 0\n",
       {},
       3,
       {"execScript: include not found: include/none.js"},
       {},
       {}},
      {"SQL script missing",
       page + "window.external.ExecuteNative('execSQLFile=none.sql'); 0\n",
       {},
       3,
       {"ExecuteNative: execSQLFile: SQL script not found: include/none.sql"},
       {},
       {}},
      {"SQL script without a database",
       page + "window.external.ExecuteNative('execSQLFile=a.sql'); 0\n",
       {{"include/a.sql", "SELECT 1"}},
       3,
       {"ExecuteNative: execSQLFile: no database configured ([database] HostName)"},
       {},
       {}},
  };
  for (const Case& c : cases) RunCase(c);
}

// What a run is told to do either happened, or was the user's mistake and
// is said where it was made; a run the host itself ends is no failure.
TEST(ExitStatusE2E, StatusesSayWhatHappenedAndMistakesAreSaidWhereTheyAre) {
  HttpTestServer server;
  server.serve("/a.html", "text/html", "<!doctype html><title>a</title>");
  const std::string page = server.url("/a.html") + "\n";
  BrowserHost probe;  // only for a free endpoint port to hold
  PortHolder taken(probe.http_port());
  ASSERT_TRUE(taken.ok());
  const std::vector<Case> cases = {
      {"Quit from a script line", page + "window.external.Quit()\nnever()\n", {}, 0, {}, {}, {}},
      {"pause that is no number", page + "sleep 2s\n", {}, 0,
       {"cmd.txt:2: sleep: '2s' is not a whole number of milliseconds; no pause"}, {}, {}},
      {"unknown token", page + "document.title = '<#tok_nmae>'\n", {}, 0,
       {"cmd.txt:2: unknown token tok_nmae (empty text used)"}, {}, {}},
      {"endpoint port in use", page, {}, 3,
       {"config.ini [HTTPServer]: port " + std::to_string(probe.http_port()) + " is in use; the endpoint did not start"},
       {"token.txt"}, {},
       {{"HTTPServer/Port", std::to_string(probe.http_port())}}},
      {"no cmd.txt", "", {}, 2, {"lanternworks: no cmd.txt in the home folder"}, {}, {"token.txt"}, {}, true},
  };
  for (const Case& c : cases) RunCase(c);
}

}  // namespace
}  // namespace lwtest
