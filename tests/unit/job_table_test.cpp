// The job table on a real MariaDB server: claims in order, exactly once
// under contention, leases that run out and are taken over, outcomes that
// only the owner's attempt may write, jobs given back or given up; and what
// a host knows of its lease by itself.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/job_runner.h"
#include "app/queue_worker.h"
#include "platform/database.h"
#include "queue/job_lease.h"
#include "queue/job_table.h"
#include "support/mariadb_server.h"

namespace {

constexpr int kLease = 60;

class JobTableTest : public ::testing::Test {
 protected:
  std::unique_ptr<lw::Database> Connect() {
    auto& server = lwtest::MariaDbServer::shared();
    return lw::Database::connect("127.0.0.1", server.port(), scratch.name(), server.user(), server.password());
  }

  void SetUp() override {
    db = Connect();
    a = std::make_unique<JobTable>(*db, "jobs", "host-a");
    a->create_if_missing();
    a->create_if_missing();  // a second host finds it there
  }

  void Enqueue(const std::string& steps, const std::string& tokens = "") {
    db->execute("INSERT INTO jobs (steps, tokens) VALUES ('" + db->escape(steps) + "', '" + db->escape(tokens) +
                "')");
  }
  std::string Field(long long id, const std::string& column) {
    const lw::DbRows rows = db->query("SELECT " + column + " FROM jobs WHERE id=" + std::to_string(id));
    return rows.rows.empty() ? "<no row>" : rows.rows[0][0];
  }
  // What a host that died would leave: its lease in the past.
  void ExpireLease(long long id) {
    db->execute("UPDATE jobs SET lease_until = NOW(3) - INTERVAL 1 SECOND WHERE id=" + std::to_string(id));
  }

  lwtest::ScratchDatabase scratch;
  std::unique_ptr<lw::Database> db;
  std::unique_ptr<JobTable> a;
};

TEST_F(JobTableTest, JobsAreTakenOldestFirstAndTheOutcomeIsWritten) {
  EXPECT_FALSE(a->claim(kLease, 3).has_value());
  Enqueue("https://a/\n", "tok_in=1\r\n");
  db->execute("INSERT INTO jobs (cmd_file) VALUES ('job2.txt')");

  const auto first = a->claim(kLease, 3);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->steps, "https://a/\n");
  EXPECT_EQ(first->tokens, "tok_in=1\r\n");
  EXPECT_EQ(first->attempt, 1);
  EXPECT_EQ(Field(first->id, "state"), "running");
  EXPECT_EQ(Field(first->id, "owner"), "host-a");
  EXPECT_EQ(Field(first->id, "lease_until > NOW(3) + INTERVAL 50 SECOND"), "1");

  const auto second = a->claim(kLease, 3);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->cmd_file, "job2.txt");
  EXPECT_EQ(second->steps, "");
  EXPECT_FALSE(a->claim(kLease, 3).has_value());

  EXPECT_TRUE(a->finish(*first, {0, "tok_out=it's done\r\n", "", ""}));
  EXPECT_TRUE(a->finish(*second, {4, "", "job2.txt:3: script line failed: x is not defined", ""}));
  EXPECT_EQ(Field(first->id, "CONCAT_WS('|', state, exit_status, result_tokens, IFNULL(error, 'none'))"),
            "done|0|tok_out=it's done\r\n|none");
  EXPECT_EQ(Field(second->id, "CONCAT_WS('|', state, exit_status, error)"),
            "failed|4|job2.txt:3: script line failed: x is not defined");
  EXPECT_EQ(Field(first->id, "ended_at IS NOT NULL AND lease_until IS NULL"), "1");
  EXPECT_FALSE(a->finish(*first, {0, "", "", ""})) << "a finished job is no one's to finish again";
}

// A table made before jobs had reports gains the column at the next start;
// the path is written with the outcome, and one the column cannot hold
// leaves it empty rather than the outcome unwritten.
TEST_F(JobTableTest, TheReportsPathIsWrittenWithTheOutcomeAlsoInAnOlderTable) {
  db->execute("DROP TABLE jobs");
  std::string old = JobTableSchema("jobs");
  old.erase(old.find("  report VARCHAR(1024) NULL,\n"), std::string("  report VARCHAR(1024) NULL,\n").size());
  db->execute(old);
  Enqueue("https://a/\n");
  Enqueue("https://b/\n");
  JobTable table(*db, "jobs", "host-a");
  table.create_if_missing();
  const auto first = table.claim(kLease, 3), second = table.claim(kLease, 3);
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(table.finish(*first, {4, "", "job-1:1: x", "/srv/lw/log/runs/20261216-015432-123-job-1/report.html"}));
  EXPECT_TRUE(table.finish(*second, {0, "", "", "/srv/" + std::string(1100, 'd') + "/report.html"}));
  EXPECT_EQ(Field(first->id, "report"), "/srv/lw/log/runs/20261216-015432-123-job-1/report.html");
  EXPECT_EQ(Field(second->id, "CONCAT_WS('|', state, IFNULL(report, 'none'))"), "done|none");
  // A job run again starts without the report of the attempt before.
  db->execute("UPDATE jobs SET state='running', lease_until=NULL WHERE id=" + std::to_string(first->id));
  ASSERT_TRUE(table.claim(kLease, 3));
  EXPECT_EQ(Field(first->id, "IFNULL(report, 'none')"), "none");
}

TEST_F(JobTableTest, ALeaseThatRunsOutHandsTheJobToAnotherHostUntilTheAttemptsAreUsedUp) {
  auto otherDb = Connect();
  JobTable b(*otherDb, "jobs", "host-b");
  Enqueue("sleep 1\n");
  const auto taken = a->claim(kLease, 2);
  ASSERT_TRUE(taken.has_value());
  EXPECT_FALSE(b.claim(kLease, 2).has_value()) << "the lease still runs";
  EXPECT_TRUE(a->renew(*taken, kLease));

  ExpireLease(taken->id);  // host-a died
  const auto again = b.claim(kLease, 2);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->id, taken->id);
  EXPECT_EQ(again->attempt, 2);
  EXPECT_EQ(Field(taken->id, "owner"), "host-b");
  // The old owner, back from a stall, may no longer touch it.
  EXPECT_FALSE(a->renew(*taken, kLease));
  EXPECT_FALSE(a->finish(*taken, {0, "", "", ""}));
  EXPECT_FALSE(a->give_back(*taken));
  EXPECT_EQ(Field(taken->id, "state"), "running");

  ExpireLease(taken->id);  // host-b died too: two attempts were all it had
  EXPECT_FALSE(a->claim(kLease, 2).has_value());
  EXPECT_EQ(Field(taken->id, "state"), "failed");
  EXPECT_EQ(Field(taken->id, "error"),
            "given up after 2 attempts: each host that took the job stopped before finishing it");
}

TEST_F(JobTableTest, WritesNeedThisOwnersAttemptNotAnUnexpiredLease) {
  // Two hosts that go by one name (containers of one image once did).
  auto otherDb = Connect();
  JobTable twin(*otherDb, "jobs", "host-a");
  Enqueue("sleep 1\n");
  const auto stalled = a->claim(kLease, 3);
  ASSERT_TRUE(stalled.has_value());
  ExpireLease(stalled->id);
  const auto later = twin.claim(kLease, 3);
  ASSERT_TRUE(later.has_value());
  ASSERT_EQ(later->id, stalled->id);
  EXPECT_FALSE(a->renew(*stalled, kLease));
  EXPECT_FALSE(a->finish(*stalled, {0, "tok_x=stale\r\n", "", ""}));
  EXPECT_FALSE(a->give_back(*stalled));
  EXPECT_EQ(Field(later->id, "CONCAT_WS('|', state, attempts)"), "running|2");

  // A server that was away past the lease: the outcome is still this
  // attempt's to write while no other host has taken the job.
  Enqueue("sleep 2\n");
  const auto next = a->claim(kLease, 3);
  ASSERT_TRUE(next.has_value());
  ExpireLease(next->id);
  EXPECT_TRUE(a->finish(*next, {0, "", "", ""}));
  EXPECT_EQ(Field(next->id, "state"), "done");
}

TEST_F(JobTableTest, ARowSetRunningWithoutALeaseIsTakenAgain) {
  Enqueue("sleep 1\n");
  db->execute("UPDATE jobs SET state='running', owner='by hand', lease_until=NULL");
  const auto taken = a->claim(kLease, 3);
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(Field(taken->id, "CONCAT_WS('|', state, owner, attempts)"), "running|host-a|1");
}

TEST_F(JobTableTest, AJobGivenBackIsTakenAgainAsIfNeverTried) {
  Enqueue("sleep 1\n");
  const auto taken = a->claim(kLease, 1);
  ASSERT_TRUE(taken.has_value());
  EXPECT_TRUE(a->give_back(*taken));
  EXPECT_EQ(Field(taken->id, "CONCAT_WS('|', state, attempts, IFNULL(owner, 'nobody'))"), "queued|0|nobody");
  const auto again = a->claim(kLease, 1);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->attempt, 1);
}

TEST_F(JobTableTest, HostsClaimingAtOnceTakeEachJobExactlyOnce) {
  constexpr int kJobs = 40;
  for (int i = 0; i < kJobs; ++i) Enqueue("sleep " + std::to_string(i) + "\n");
  std::mutex lock;
  std::vector<long long> claimed;
  std::vector<std::string> errors;  // a claim must never meet a lock another claim holds
  std::vector<std::thread> hosts;
  for (int h = 0; h < 4; ++h) {
    hosts.emplace_back([&, h] {
      auto own = Connect();
      JobTable table(*own, "jobs", "host-" + std::to_string(h));
      table.create_if_missing();
      try {
        while (const auto job = table.claim(kLease, 3)) {
          table.finish(*job, {0, "", "", ""});
          std::lock_guard<std::mutex> guard(lock);
          claimed.push_back(job->id);
        }
      } catch (const lw::DatabaseError& e) {
        std::lock_guard<std::mutex> guard(lock);
        errors.push_back(e.what());
      }
    });
  }
  for (auto& t : hosts) t.join();
  EXPECT_EQ(errors, std::vector<std::string>{});
  std::sort(claimed.begin(), claimed.end());
  ASSERT_EQ(claimed.size(), static_cast<std::size_t>(kJobs));
  EXPECT_EQ(std::set<long long>(claimed.begin(), claimed.end()).size(), claimed.size());
  EXPECT_EQ(db->query("SELECT COUNT(*) FROM jobs WHERE state='done' AND attempts=1").rows[0][0], std::to_string(kJobs));
}

TEST(JobLease, HeldOnlyUntilTheConfirmedLeaseLessItsMargin) {
  using namespace std::chrono_literals;
  const auto sent = JobLease::Clock::now();
  JobLease lease(5s);
  EXPECT_FALSE(lease.held(sent)) << "nothing confirmed yet";
  lease.confirmed(sent);
  // A 5 s lease keeps a second's margin: the server's lease began after `sent`.
  const std::vector<std::pair<std::chrono::milliseconds, bool>> cases = {
      {0ms, true}, {3999ms, true}, {4000ms, false}, {60000ms, false}};
  for (const auto& [after, held] : cases) EXPECT_EQ(lease.held(sent + after), held) << after.count() << " ms";
  lease.revoke();
  EXPECT_FALSE(lease.held(sent));

  JobLease longer(60s);
  longer.confirmed(sent);
  EXPECT_TRUE(longer.held(sent + 47s));
  EXPECT_FALSE(longer.held(sent + 48s));
}

TEST(QueueOwner, EachHostDrawsANameOfItsOwn) {
  const std::string one = QueueOwnerName("/home/lw/home/");
  const std::string two = QueueOwnerName("/home/lw/home/");
  EXPECT_NE(one, two);
  EXPECT_NE(one.find(":" + std::to_string(::getpid()) + ":/home/lw/home/:"), std::string::npos) << one;
}

TEST(JobTableName, OnlyPlainNamesCanBeUsed) {
  const std::vector<std::string> good = {"lw_jobs", "Jobs2", std::string(64, 'j')};
  const std::vector<std::string> bad = {"", "jobs`; DROP TABLE x; --", "db.jobs", "jobs table", std::string(65, 'j'),
                                        "j\xC3\xB6" "bs"};
  for (const std::string& name : good) EXPECT_TRUE(ValidJobTableName(name)) << name;
  for (const std::string& name : bad) EXPECT_FALSE(ValidJobTableName(name)) << name;
}

TEST(JobTokens, AJobSeesTheHomesTokensWithItsOwnOverThemAndReturnsOnlyWhatChanged) {
  const std::vector<std::string> home = {"tok_site=https://a/", "pw_tok_login=hunter2", "tok_n=0"};
  const auto merged = TokenLinesWith(home, {"TOK_N=7", "tok_in=x"});
  EXPECT_EQ(merged, (std::vector<std::string>{"tok_site=https://a/", "pw_tok_login=hunter2", "TOK_N=7", "tok_in=x"}));
  std::vector<std::string> after = merged;
  after.push_back("tok_out=done");
  after.push_back("secret_tok_session=abc");
  after[1] = "pw_tok_login=changed";
  // Unchanged home tokens stay out; secrets never leave the host.
  EXPECT_EQ(ResultTokenLines(home, after), (std::vector<std::string>{"TOK_N=7", "tok_in=x", "tok_out=done"}));
}

}  // namespace
