// Hosts in queue mode, run as users run them, sharing one job table on a
// real MariaDB server: every job done exactly once, each with its own
// tokens; a host killed in the middle of a job loses nothing; a host that
// lost its lease runs no more of the job; an outage loses no outcome and is
// no idle time; a host told to stop gives its job back; jobs on one host
// find nothing of each other.
#include <gtest/gtest.h>
#include <dirent.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/json_text.h"
#include "base/text_file.h"
#include "platform/database.h"
#include "queue/job_table.h"
#include "support/browser_host.h"
#include "support/host_binary.h"
#include "support/http_test_server.h"
#include "support/mariadb_server.h"

namespace lwtest {
namespace {

constexpr int kStartMs = 120000;  // several browsers start at once on two cores

// A host in queue mode on its own home and ports.
struct QueueHost {
  BrowserHost config;
  std::unique_ptr<HostBinary> run;

  // `homeTokens`: the home's token.txt; `browser`: [Browser] entries.
  QueueHost(const ScratchDatabase& db, const std::map<std::string, std::string>& queue = {},
            const std::string& homeTokens = "", const std::map<std::string, std::string>& browser = {}) {
    auto& server = MariaDbServer::shared();
    config.set("Browser", "Port", "0");
    config.set("HTTPServer", "Port", "0");
    config.set("database", "HostName", "127.0.0.1");
    config.set("database", "Port", std::to_string(server.port()));
    config.set("database", "Database", db.name());
    config.set("database", "UserName", server.user());
    config.set("database", "Password", server.password());
    config.set("Queue", "Table", "jobs");
    config.set("Queue", "PollInterval", "200");
    for (const auto& [key, value] : queue) config.set("Queue", key, value);
    for (const auto& [key, value] : browser) config.set("Browser", key, value);
    config.home().write_config(config.config_text());
    if (!homeTokens.empty()) config.home().write_tokens(homeTokens);
    run = std::make_unique<HostBinary>(std::vector<std::string>{"--queue", "--home", config.home().path()});
  }
  bool wait_taking_jobs() { return wait_log("Queue: taking jobs", kStartMs); }
  std::string owner_prefix() const { return ":" + std::to_string(run->pid()) + ":"; }
  bool wait_log(const std::string& text, int timeout_ms) {
    return WaitForFile(config.home().file("log/" + TodaysLogName()),
                       [&](const std::string& log) { return log.find(text) != std::string::npos; }, timeout_ms);
  }
};

// Processes with `home` on their command line: the browser of that home's
// host, and the host itself unless `except` names it.
std::vector<int> ProcessesOf(const std::string& home, int except = 0) {
  std::vector<int> pids;
  DIR* proc = ::opendir("/proc");
  if (!proc) return pids;
  while (dirent* e = ::readdir(proc)) {
    const int pid = std::atoi(e->d_name);
    if (pid <= 0 || pid == except) continue;
    std::ifstream in("/proc/" + std::string(e->d_name) + "/cmdline");
    const std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (cmdline.find(home) != std::string::npos) pids.push_back(pid);
  }
  ::closedir(proc);
  return pids;
}

class QueueE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& server = MariaDbServer::shared();
    db = lw::Database::connect("127.0.0.1", server.port(), scratch.name(), server.user(), server.password());
    JobTable(*db, "jobs", "test").create_if_missing();
    page.serve("/page.html", "text/html", "<!doctype html><title>job</title><p>work</p>");
  }
  long long Enqueue(const std::string& column, const std::string& value, const std::string& tokens = "") {
    db->execute("INSERT INTO jobs (" + column + ", tokens) VALUES ('" + db->escape(value) + "', '" +
                db->escape(tokens) + "')");
    return std::stoll(db->query("SELECT LAST_INSERT_ID()").rows[0][0]);
  }
  std::string Scalar(const std::string& sql) {
    const lw::DbRows rows = db->query(sql);
    return rows.rows.empty() || rows.rows[0].empty() ? "" : rows.rows[0][0];
  }
  bool WaitFor(const std::string& sql, const std::string& expected, int timeoutMs) {
    return PollUntil([&] { return Scalar(sql) == expected; }, timeoutMs);
  }
  // Job `id` runs on `host`, which has come to the step its log shows as `step`.
  bool RunsJobAt(QueueHost& host, long long id, const std::string& step) {
    return WaitFor("SELECT state FROM jobs WHERE id=" + std::to_string(id), "running", kStartMs) &&
           host.wait_log(step, 60000);
  }
  // A job that shows it ran with its own tokens and in its own page.
  std::string JobSteps(const std::string& extra = "") {
    return page.url("/page.html") + "\n" + extra +
           "window.external.ExecuteNative('SetToken=1&tok_out=<#tok_in>-done')\n";
  }
  // A script line that reports, as the token tok_seen, what the job finds
  // of earlier work on the page's site: global variable g, the cookie, the
  // stored k, and the token tok_a in window.__GV ("-" for nothing).
  static std::string ReportSeen() {
    return "window.external.GetGlobalVar('g').then(function (g) {"
           " var seen = [g, document.cookie.replace('=', ':'), localStorage.getItem('k'), window.__GV.tok_a];"
           " return window.external.ExecuteNative('SetToken=1&tok_seen=' + seen.map(function (v) { return v || '-'; }).join('/'));"
           " })\n";
  }
  // A job leaving a trace of itself (named `mark`) everywhere ReportSeen looks.
  std::string LeaveTraces(const std::string& mark) {
    return page.url("/page.html") + "\n" + "window.external.SetGlobalVar('g', '" + mark + "')\n" +
           "window.external.ExecuteNative('SetToken=1&tok_a=" + mark + "')\n" + "document.cookie = 'c=" + mark +
           "; path=/'; localStorage.setItem('k', '" + mark + "')\n";
  }
  std::string Outcome(long long id) {
    return Scalar("SELECT CONCAT_WS('|', state, exit_status, IFNULL(error, ''), IFNULL(result_tokens, '')) FROM jobs WHERE id=" +
                  std::to_string(id));
  }

  ScratchDatabase scratch;
  std::unique_ptr<lw::Database> db;
  HttpTestServer page;
};

TEST_F(QueueE2E, ThreeHostsDrainThirtyJobsEachDoneExactlyOnce) {
  std::vector<std::unique_ptr<QueueHost>> hosts;
  for (int i = 0; i < 3; ++i) hosts.push_back(std::make_unique<QueueHost>(scratch));
  for (auto& h : hosts) ASSERT_TRUE(h->wait_taking_jobs()) << h->run->standard_error();

  std::map<long long, int> expected;
  for (int n = 1; n <= 30; ++n) expected[Enqueue("steps", JobSteps("sleep 100\n"), "tok_in=" + std::to_string(n) + "\r\n")] = n;
  const long long failing = Enqueue("steps", page.url("/page.html") + "\nnoSuchFunction()\nsleep 1\n");
  const long long outside = Enqueue("cmd_file", "../elsewhere.txt");

  ASSERT_TRUE(WaitFor("SELECT COUNT(*) FROM jobs WHERE state IN ('done','failed')", "32", 240000))
      << Scalar("SELECT GROUP_CONCAT(id, ':', state) FROM jobs");
  for (const auto& [id, n] : expected) {
    SCOPED_TRACE("job " + std::to_string(id));
    EXPECT_EQ(Scalar("SELECT CONCAT_WS('|', state, attempts, exit_status) FROM jobs WHERE id=" + std::to_string(id)),
              "done|1|0");
    EXPECT_EQ(Scalar("SELECT result_tokens FROM jobs WHERE id=" + std::to_string(id)),
              "tok_in=" + std::to_string(n) + "\r\ntok_out=" + std::to_string(n) + "-done\r\n");
  }
  EXPECT_EQ(Scalar("SELECT CONCAT_WS('|', state, exit_status, error) FROM jobs WHERE id=" + std::to_string(failing)),
            "failed|4|job-" + std::to_string(failing) + ":2: script line failed: ReferenceError: noSuchFunction is not defined");
  EXPECT_EQ(Scalar("SELECT CONCAT_WS('|', state, exit_status, error) FROM jobs WHERE id=" + std::to_string(outside)),
            "failed|2|job " + std::to_string(outside) +
                ": the command file must be inside the program folder: ../elsewhere.txt");

  // Each job left one run record, in the home of the host that ran it.
  std::multiset<std::string> records;
  std::set<std::string> owners;
  for (auto& h : hosts) {
    for (const auto& e : std::filesystem::directory_iterator(h->config.home().file("log")))
      if (e.path().filename().string().find("-job-") != std::string::npos) records.insert(e.path().filename().string().substr(e.path().filename().string().find("-job-")));
    if (Scalar("SELECT COUNT(*) FROM jobs WHERE owner LIKE '%" + h->owner_prefix() + "%'") != "0")
      owners.insert(h->owner_prefix());
  }
  EXPECT_EQ(records.size(), 32u);
  EXPECT_EQ(std::set<std::string>(records.begin(), records.end()).size(), 32u);
  EXPECT_GE(owners.size(), 2u) << "the hosts shared the work";

  for (auto& h : hosts) {
    h->run->signal(SIGTERM);
    const auto status = h->run->wait(60000);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 128 + SIGTERM) << h->run->standard_error();
    // A job's tokens stay out of the home's token file.
    EXPECT_FALSE(h->config.home().exists("token.txt") &&
                 h->config.home().read("token.txt").find("tok_out") != std::string::npos);
  }
}

TEST_F(QueueE2E, AJobWhoseHostIsKilledIsDoneByAnotherOnceItsLeaseRunsOut) {
  const long long id = Enqueue("steps", JobSteps("sleep 3000\n"), "tok_in=k\r\n");
  QueueHost first(scratch, {{"LeaseSeconds", "5"}});
  ASSERT_TRUE(RunsJobAt(first, id, "Advance - sleep=3000")) << first.run->standard_error();
  first.run->signal(SIGKILL);
  ASSERT_TRUE(first.run->wait(30000).has_value());
  // Its browser goes with it, however the host ended.
  EXPECT_TRUE(PollUntil([&] { return ProcessesOf(first.config.home().path()).empty(); }, 30000));
  for (const int pid : ProcessesOf(first.config.home().path())) ::kill(pid, SIGKILL);

  QueueHost second(scratch, {{"LeaseSeconds", "5"}});
  ASSERT_TRUE(WaitFor("SELECT state FROM jobs WHERE id=" + std::to_string(id), "done", kStartMs))
      << second.run->standard_error();
  EXPECT_EQ(Scalar("SELECT CONCAT_WS('|', attempts, exit_status, result_tokens) FROM jobs WHERE id=" + std::to_string(id)),
            "2|0|tok_in=k\r\ntok_out=k-done\r\n");
  EXPECT_NE(Scalar("SELECT owner FROM jobs WHERE id=" + std::to_string(id)).find(second.owner_prefix()),
            std::string::npos);
  second.run->signal(SIGTERM);
  EXPECT_TRUE(second.run->wait(60000).has_value());
}

TEST_F(QueueE2E, AHostFrozenPastItsLeaseRunsNoFurtherStepOfTheJobAndWritesNothing) {
  page.serve("/effect.html", "text/html", "<!doctype html><title>effect</title>");
  const long long id = Enqueue("steps", page.url("/page.html") + "\nsleep 3000\n" + page.url("/effect.html") + "\n");
  const std::string row = "SELECT CONCAT_WS('|', state, attempts, owner) FROM jobs WHERE id=" + std::to_string(id);
  QueueHost a(scratch, {{"LeaseSeconds", "5"}});
  ASSERT_TRUE(RunsJobAt(a, id, "Advance - sleep=3000")) << a.run->standard_error();
  a.run->signal(SIGSTOP);
  // Once the server's lease has run out, another host takes the job. A
  // direct write stands in for it, under the very name host A goes by (as
  // twin containers once had): only the attempt tells the two apart.
  ASSERT_TRUE(WaitFor("SELECT lease_until < NOW(3) FROM jobs WHERE id=" + std::to_string(id), "1", 30000));
  db->execute("UPDATE jobs SET attempts=attempts+1, lease_until=NOW(3) + INTERVAL 60 SECOND WHERE id=" +
              std::to_string(id));
  const std::string taken = Scalar(row);
  a.run->signal(SIGCONT);

  EXPECT_TRUE(a.wait_log("Queue: job " + std::to_string(id) + " stopped", 30000)) << a.run->standard_error();
  // Host A goes on with other work; by the time that is done, a step of the
  // lost job would have run.
  const long long next = Enqueue("steps", JobSteps(), "tok_in=n\r\n");
  EXPECT_TRUE(WaitFor("SELECT state FROM jobs WHERE id=" + std::to_string(next), "done", 60000))
      << a.run->standard_error();
  EXPECT_EQ(page.hits("/effect.html"), 0);
  EXPECT_EQ(Scalar(row), taken) << "host A wrote to a job it no longer held";
  a.run->signal(SIGTERM);
  EXPECT_TRUE(a.run->wait(60000).has_value());
}

TEST_F(QueueE2E, AnOutcomeReachedWhileTheServerIsAwayIsWrittenWhenItComesBack) {
  auto& server = MariaDbServer::shared();
  if (!server.owns()) GTEST_SKIP() << "needs a server this test may stop";
  const long long id = Enqueue("steps", JobSteps("sleep 2000\n"), "tok_in=o\r\n");
  QueueHost host(scratch, {{"LeaseSeconds", "30"}});
  ASSERT_TRUE(RunsJobAt(host, id, "Advance - sleep=2000")) << host.run->standard_error();
  db.reset();
  server.stop();
  ASSERT_TRUE(host.wait_log("outcome of job " + std::to_string(id) + " not written yet", 60000))
      << host.run->standard_error();
  // Well past the tries a short outage used to get.
  EXPECT_FALSE(host.run->wait(3000).has_value());
  server.start();
  db = lw::Database::connect("127.0.0.1", server.port(), scratch.name(), server.user(), server.password());
  // Long before the 30 s lease could hand the job to anyone again.
  EXPECT_TRUE(WaitFor("SELECT state FROM jobs WHERE id=" + std::to_string(id), "done", 20000))
      << host.run->standard_error();
  EXPECT_EQ(Scalar("SELECT CONCAT_WS('|', attempts, exit_status, result_tokens) FROM jobs WHERE id=" + std::to_string(id)),
            "1|0|tok_in=o\r\ntok_out=o-done\r\n");
  host.run->signal(SIGTERM);
  EXPECT_TRUE(host.run->wait(60000).has_value());
}

TEST_F(QueueE2E, IdleExitCountsNoTimeTheQueueCannotBeSeenAndTheSummaryCountsJobs) {
  auto& server = MariaDbServer::shared();
  if (!server.owns()) GTEST_SKIP() << "needs a server this test may stop";
  Enqueue("steps", JobSteps(), "tok_in=i\r\n");
  Enqueue("steps", page.url("/page.html") + "\nnoSuchFunction()\n");
  constexpr int kIdleExit = 10;
  QueueHost host(scratch, {{"IdleExit", std::to_string(kIdleExit)}});
  ASSERT_TRUE(WaitFor("SELECT COUNT(*) FROM jobs WHERE state IN ('done','failed')", "2", kStartMs))
      << host.run->standard_error();
  db.reset();
  server.stop();
  // Away for longer than IdleExit: however many jobs wait there, the host cannot know.
  EXPECT_FALSE(host.run->wait((kIdleExit + 5) * 1000).has_value()) << host.run->standard_error();
  server.start();
  const auto status = host.run->wait(60000);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0) << host.run->standard_error();
  const std::string err = host.run->standard_error();
  EXPECT_NE(err.find("lanternworks: 2 jobs (1 done, 1 failed, 0 given back), "), std::string::npos) << err;
  EXPECT_NE(err.find(", exit status 0\n"), std::string::npos) << err;
}

TEST_F(QueueE2E, AHostToldToStopGivesItsJobBackAndKeepsItsTokensOutOfTheHome) {
  const long long id =
      Enqueue("steps", JobSteps("window.external.ExecuteNative('SetToken=1&tok_job=set')\nsleep 600000\n"),
              "pw_tok_pass=s3cret\r\ntok_in=i\r\n");
  QueueHost host(scratch, {}, "tok_home=h\r\n");
  ASSERT_TRUE(WaitForFile(host.config.home().file("log/" + TodaysLogName()),
                          [](const std::string& log) { return log.find("Advance - sleep=600000") != std::string::npos; },
                          kStartMs))
      << host.run->standard_error();
  host.run->signal(SIGTERM);
  const auto status = host.run->wait(60000);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 128 + SIGTERM) << host.run->standard_error();
  EXPECT_EQ(Scalar("SELECT CONCAT_WS('|', state, attempts, IFNULL(owner, 'nobody')) FROM jobs WHERE id=" +
                   std::to_string(id)),
            "queued|0|nobody");
  const std::string tokens = host.config.home().read("token.txt");
  EXPECT_NE(tokens.find("tok_home=h\r\n"), std::string::npos) << tokens;
  for (const char* job : {"s3cret", "tok_in", "tok_job"}) EXPECT_EQ(tokens.find(job), std::string::npos) << tokens;
}

TEST_F(QueueE2E, JobsOnOneHostFindNothingOfEachOtherAndQuitEndsOnlyTheJob) {
  HttpTestServer other;  // a site only the first job names
  other.serve("/other.html", "text/html", "<!doctype html><title>other</title>");
  const std::string otherUrl = other.url("/other.html");
  // Quit ends the job where it stands: the line after it never runs.
  const long long first = Enqueue("steps", LeaveTraces("A") + otherUrl + "\nwindow.external.Quit()\nnoSuchFunction()\n");
  const long long second = Enqueue(
      "steps", "if (window.__GV && window.__GV.tok_a) throw new Error('window.__GV of the last job')\n" +
                   page.url("/page.html") + "\n" + ReportSeen() + "location.href = '" + otherUrl + "'\n" +
                   "waitfor location.href === '" + otherUrl + "' && document.readyState === 'complete'\n" +
                   "if (typeof window.external.GetGlobalVar === 'function') throw new Error('bridge on a site of the last job')\n");
  // The browser is lost in the middle of this one and brought back.
  const long long third = Enqueue(
      "steps", page.url("/page.html") + "\nsleep 3000\nwindow.external.ExecuteNative('SetToken=1&tok_c=' + typeof window.external.GetGlobalVar)\n");
  // [Browser] Quit=1 ends each script, never the queue host.
  QueueHost host(scratch, {}, "", {{"Quit", "1"}});

  const std::string log = host.config.home().file("log/" + TodaysLogName());
  ASSERT_TRUE(WaitForFile(log, [](const std::string& text) { return text.find("Advance - sleep=3000") != std::string::npos; },
                          kStartMs))
      << host.run->standard_error();
  const std::vector<int> browser = ProcessesOf(host.config.home().path(), host.run->pid());
  ASSERT_FALSE(browser.empty());
  for (const int pid : browser) ::kill(pid, SIGKILL);
  ASSERT_TRUE(WaitFor("SELECT state FROM jobs WHERE id=" + std::to_string(third), "done", kStartMs))
      << Outcome(third) << "\n" << host.run->standard_error();

  EXPECT_EQ(Outcome(first), "done|0||tok_a=A\r\n");
  EXPECT_EQ(Outcome(second), "done|0||tok_seen=-/-/-/-\r\n");
  EXPECT_EQ(Outcome(third), "done|0||tok_c=function\r\n");
  // Each job leaves a run record and a report of its own; its row names the report.
  for (const long long id : {first, second, third}) {
    const std::string report = Scalar("SELECT report FROM jobs WHERE id=" + std::to_string(id));
    EXPECT_TRUE(report.starts_with(host.config.home().path() + "log/runs/") &&
                report.ends_with("-job-" + std::to_string(id) + "/report.html"))
        << report;
    EXPECT_TRUE(std::filesystem::is_regular_file(report)) << report;
    std::optional<Json> record;
    for (const auto& e : std::filesystem::directory_iterator(host.config.home().file("log")))
      if (e.path().filename().string().ends_with("-job-" + std::to_string(id) + ".json"))
        record = ParseJson(ReadFileBytes(e.path().string()));
    ASSERT_TRUE(record) << "job " << id;
    EXPECT_EQ((*record)["job"], id);
    EXPECT_EQ((*record)["exit_status"], 0);
    EXPECT_EQ((*record)["scripts"][0]["file"], "job-" + std::to_string(id));
  }
  EXPECT_TRUE(WaitForFile(log, [](const std::string& text) { return text.find("Browser relaunched") != std::string::npos; }, 1000));
  host.run->signal(SIGTERM);
  const auto status = host.run->wait(60000);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 128 + SIGTERM) << host.run->standard_error();
}

TEST_F(QueueE2E, SharedIsolationKeepsTheSitesCookiesAndStorageButNothingElse) {
  const long long first = Enqueue("steps", LeaveTraces("D"));
  const long long second = Enqueue("steps", page.url("/page.html") + "\n" + ReportSeen());
  QueueHost host(scratch, {{"Isolation", "shared"}});
  ASSERT_TRUE(WaitFor("SELECT state FROM jobs WHERE id=" + std::to_string(second), "done", kStartMs))
      << Outcome(second) << "\n" << host.run->standard_error();
  EXPECT_EQ(Outcome(first), "done|0||tok_a=D\r\n");
  EXPECT_EQ(Outcome(second), "done|0||tok_seen=-/c:D/D/-\r\n");
  host.run->signal(SIGTERM);
  EXPECT_TRUE(host.run->wait(60000).has_value());
}

}  // namespace
}  // namespace lwtest
