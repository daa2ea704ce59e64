// A queued job in a host whose browser is scripted: what one job leaves in
// the host never reaches the next job nor the home, and page script's Quit
// ends the job, not the host.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "app/job_runner.h"
#include "support/binding_event.h"
#include "support/cdp_fixture.h"

namespace lwtest {
namespace {

// Runs jobs through a JobRunner on a host in queue mode whose own token list is the single line
// tok_home=h. Each test begins a job that stops at a long sleep, acts while it stands there, and
// then looks at the host and at the outcomes in ended.
class JobRunnerTest : public CdpFixture {
 protected:
  void SetUp() override {
    CdpFixture::SetUp();
    host.settings.QueueMode = true;
    host.tokens->lines() = {"tok_home=h"};
    AnswerAsBrowser();
    jobs.install();
  }
  void TearDown() override {
    Loop().clear_quit_for_testing();
    CdpFixture::TearDown();
  }
  // Starts a job as its first attempt and lets the loop work off what is waiting, so that on
  // return the job has reached its first pause.
  void Begin(long long id, const std::string& steps, const std::string& tokens = "") {
    jobs.begin(QueuedJob{id, "", steps, tokens, 1});
    Drain();
  }
  // The call arrives from session S9, not from S1, the host's own session.
  void CallQuit() {
    host.bridge.on_binding_event(BindingCalled(R"({"id":"q","method":"Quit"})", "S9"));
    Drain();
  }
  // Searches everything sent since the test began, so a match does not tell when it was sent.
  bool Sent(const std::string& part) const {
    for (const std::string& s : ws->sent())
      if (Has(s, part)) return true;
    return false;
  }

  // Declared before jobs, whose callback appends to it, so it is still alive when jobs is
  // destroyed.
  std::vector<std::pair<long long, JobOutcome>> ended;
  JobRunner jobs{host, [this](long long id, const JobOutcome& outcome) { ended.emplace_back(id, outcome); }};
};

// The second step would fail if it ran, so exit status 0 shows that the job ended during its
// sleep. The job's browser context C9 is disposed of, while the connection and session S1 stay.
TEST_F(JobRunnerTest, QuitEndsTheJobWhereItStandsAndTheHostGoesOn) {
  Begin(7, "sleep 600000\nnoSuchFunction()\n");
  ASSERT_TRUE(host.runner.pause_timer_for_testing().enabled());
  CallQuit();
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].first, 7);
  EXPECT_EQ(ended[0].second.exit_status, 0);
  EXPECT_FALSE(host.runner.pause_timer_for_testing().enabled()) << "the job's pause would run its next step";
  EXPECT_TRUE(Sent(R"("method":"Target.disposeBrowserContext","params":{"browserContextId":"C9"})"));
  EXPECT_FALSE(host.closed);
  EXPECT_TRUE(Cdp().connection().connected());
  EXPECT_FALSE(Sent("Browser.close"));
  EXPECT_EQ(Cdp().session().session_id, "S1");
}

// One token comes with the job and another is set while it runs. The close must write the home's
// list alone, without either.
TEST_F(JobRunnerTest, AJobsTokensNeverReachTokenTxtWhateverClosesTheHost) {
  Begin(8, "sleep 600000\n", "pw_tok_pass=s3cret\r\n");
  SetToken(host.tokens.get(), "tok_job", "set");
  host.close();
  EXPECT_EQ(home.read("token.txt"), "\xEF\xBB\xBFtok_home=h\r\n");
  EXPECT_TRUE(ended.empty()) << "a job cut short by the close goes back to the queue";
}

// The first job never gets past its sleep, yet its site is already trusted: the origin is taken
// from the steps when the job begins, not from a visit.
TEST_F(JobRunnerTest, TheNextJobFindsNoGlobalVariablesNorTheSitesOfTheLast) {
  host.settings.AllowedOrigins = "";
  Begin(9, "sleep 600000\nhttp://127.0.0.1:1/first\n");
  EXPECT_TRUE(host.bridge.trusted().origin_trusted("http://127.0.0.1:1"));
  host.bridge.globals()["g"] = "first";
  host.run_end.quit();
  Begin(10, "sleep 600000\n");
  EXPECT_FALSE(host.bridge.trusted().origin_trusted("http://127.0.0.1:1"));
  EXPECT_TRUE(host.bridge.globals().empty());
  EXPECT_EQ(host.tokens->lines(), std::vector<std::string>{"tok_home=h"});
}

// A job's failure leaves its evidence in the job's own folder before the
// job ends; the host's folder is used again after it, and the next job
// finds none of the last one's console lines.
TEST_F(JobRunnerTest, AJobsEvidenceIsKeptInItsOwnFolder) {
  const std::string hostFolder = home.path() + "log/runs/host/";
  // This folder is only named here. It must not appear on disk, or the count of folders below
  // would be two.
  host.evidence.set_folder({hostFolder});
  host.evidence.page_ready();
  Begin(11, "sleep 600000\n");
  Deliver(R"({"method":"Runtime.consoleAPICalled","params":{"type":"log","args":[{"type":"string","value":"job 11"}]}})");
  Drain();
  testing::internal::CaptureStderr();
  host.run_end.fail(lw::ExitStatus::kStepFailed, "job-11:1", "failed in job 11");
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(ended.size(), 1u);

  std::vector<std::string> folders;
  for (const auto& e : std::filesystem::directory_iterator(home.path() + "log/runs"))
    if (e.is_directory()) folders.push_back(e.path().filename().string());
  ASSERT_EQ(folders.size(), 1u) << "evidence outside the job's folder";
  EXPECT_TRUE(folders[0].ends_with("-job-11")) << folders[0];
  const std::string json = home.read("log/runs/" + folders[0] + "/failure-1.json");
  EXPECT_TRUE(Has(json, "failed in job 11")) << json;
  EXPECT_TRUE(Has(json, "job 11")) << json;
  // When the job has ended, the host's own folder is set again.
  EXPECT_EQ(host.evidence.folder().path, hostFolder);

  Begin(12, "sleep 600000\n");
  // The line from job 11 was still in the tail when its evidence was written; beginning job 12
  // must leave the tail empty.
  EXPECT_TRUE(Cdp().console_tail().lines().empty());
}

}  // namespace
}  // namespace lwtest
