// The local command endpoint: parameter decoding, the -cmd containment,
// the admission limits, and the hand-over from a connection thread to the
// window thread over a real loopback socket.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/json_text.h"
#include "cdp/cdp_client.h"
#include "app/host.h"
#include "cdp/page_session.h"
#include "base/log.h"
#include "base/run_outcome.h"
#include "http/command_endpoint.h"
#include "platform/event_loop.h"
#include "platform/http_server.h"
#include "steps/script_files.h"
#include "support/raw_http_client.h"
#include "support/temp_home.h"

namespace {

using namespace std::chrono_literals;
using lwtest::ConnectToLoopback;
using lwtest::RawHttpExchange;
using lwtest::ReadUntilClosed;

constexpr int kWaitMs = 10000;
// The answer to a request that starts job2.txt: the fields a client knew,
// then the run's identifier.
constexpr const char* kStartedJob2 = R"(\{"status":"started","cmd":"job2\.txt","run_id":"[0-9a-f]{12}"\})";

lw::EventLoop& Loop() { return lw::EventLoop::instance(); }

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A request as a program on this machine sends it.
lw::HttpRequestData Request(const std::string& method, const std::string& path, const std::string& query = "",
                            const std::string& body = "") {
  lw::HttpRequestData request{method, path, query, body};
  request.host = "127.0.0.1:8765";
  request.local_address = "127.0.0.1";
  return request;
}

TEST(CommandParamsTest, DecodesPercentBytesAndUtf16Units) {
  struct Case {
    std::string raw, decoded;
  };
  const std::vector<Case> cases = {
      {"-cmd=job%32.txt", "-cmd=job2.txt"},
      {"%E6%97%A5%E6%9C%AC.txt", "日本.txt"},
      {"%e6%97%a5", "日"},
      {"%u65E5%u672c", "日本"},
      {"%uD83D%uDE00", "\xF0\x9F\x98\x80"},
      {"%u0041%42C", "ABC"},
      {"a+b c", "a+b c"},
      {"%26", "&"},
      {"%25u0041", "%u0041"},  // decoded once only
      // Malformed or meaningless sequences are kept as written.
      {"%", "%"},
      {"%4", "%4"},
      {"%zz1", "%zz1"},
      {"%%41", "%A"},
      {"%u12G4", "%u12G4"},
      {"%uD83D", "%uD83D"},
      {"%uDE00x", "%uDE00x"},
      {"%uD83Dx%uDE00", "%uD83Dx%uDE00"},
      {"%FF.txt", "%FF.txt"},
      {"%E6%97.txt", "%E6%97.txt"},
      {"%E6%u0041", "%E6A"},
      {"%C0%80", "%C0%80"},
  };
  for (const Case& c : cases) EXPECT_EQ(DecodeParamText(c.raw), c.decoded) << c.raw;
}

TEST(CommandParamsTest, FirstEntryWithTheNameWinsWithoutRegardToCase) {
  struct Case {
    std::string raw, value;
  };
  const std::vector<Case> cases = {
      {"-cmd=job2.txt", "job2.txt"},
      {"-CMD=job2.txt", "job2.txt"},
      {"a=1&-cmd=x.txt&-cmd=y.txt", "x.txt"},
      {"-cmd=&-cmd=y.txt", ""},
      {"-cmdx=1&-cm=2", ""},
      {"-cmd", ""},
      {"", ""},
      {"x=1\r\n-cmd=z.txt", "z.txt"},
      {"-cmd=a=b", "a=b"},
      {"-cmd%3Dq.txt%26-cmd=r.txt", "q.txt"},  // an encoded '&' separates too
  };
  for (const Case& c : cases) EXPECT_EQ(ParamValue(DecodeParamText(c.raw), "-cmd"), c.value) << c.raw;
}

TEST(CommandParamsTest, CmdMustStayInsideTheHomeFolder) {
  struct Case {
    std::string value;
    bool inside;
  };
  const std::vector<Case> cases = {
      {"job2.txt", true},
      {"jobs/job2.txt", true},
      {"jobs/../job2.txt", true},
      {"./job2.txt", true},
      {"a..b.txt", true},
      {"../x.txt", false},
      {"jobs/../../x.txt", false},
      {"jobs/./../..", false},
      {"/etc/passwd", false},
      {"..\\..\\x.txt", false},
      {"jobs\\job2.txt", false},
      {std::string("job2.txt\0.js", 12), false},
  };
  for (const Case& c : cases) EXPECT_EQ(CmdValueStaysInHome(c.value), c.inside) << c.value;
}

TEST(CommandParamsTest, OnlyAHostNamingThisMachineWhateverDnsSaysIsLocal) {
  struct Case {
    std::string host, local;
    bool local_host;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1:8765", "127.0.0.1", true},
      {"127.0.0.1", "127.0.0.1", true},
      {"127.255.3.4:80", "127.0.0.1", true},
      {"localhost:8765", "127.0.0.1", true},
      {"LocalHost", "127.0.0.1", true},
      {"[::1]:8765", "::1", true},
      {"[::1]", "127.0.0.1", true},
      {"192.168.1.5:8765", "192.168.1.5", true},  // the address the client connected to
      {"[fe80::1]:8765", "fe80::1", true},
      {"rebind.example:8765", "127.0.0.1", false},
      {"rebind.example", "127.0.0.1", false},
      {"127.0.0.1.rebind.example:8765", "127.0.0.1", false},
      {"localhost.rebind.example", "127.0.0.1", false},
      {"127.0.0.1:8765:1", "127.0.0.1", false},
      {"127.0.0.1:", "127.0.0.1", false},
      {"127.0.0.1:x", "127.0.0.1", false},
      {"127.1:8765", "127.0.0.1", false},  // no browser writes it so
      {"0127.0.0.1", "127.0.0.1", false},
      {"127.0.0.256", "127.0.0.1", false},
      {"127.0.0", "127.0.0.1", false},
      {"127.0.0.1.", "127.0.0.1", false},
      {"128.0.0.1", "127.0.0.1", false},
      {"::1", "::1", false},
      {"192.168.1.5", "127.0.0.1", false},
      {"", "127.0.0.1", false},
      {"", "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(HostNamesThisMachine(c.host, c.local), c.local_host) << c.host;
}

class CommandEndpointTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host.cdp().session().session_id.clear();
    host.home = HomePaths::at(home.path());
    ::mkdir((home.path() + "log").c_str(), 0755);
    SetSaveLog(1);
    OpenDailyLogFile(home.path() + "log/");
    home.write("job2.txt", "https://example.test/\nsleep 10\n");
    home.write("日本.txt", "x()\n");
    host.runner.load({{StepCallJS, "old()", 0}});
    host.runner.set_index_for_testing(0);
  }
  void TearDown() override {
    host.endpoint.stop();
    Loop().clear_quit_for_testing();
    Drain();
  }

  lw::HttpReplyData Get(const std::string& path, const std::string& query = "") {
    return host.endpoint.handle(Request("GET", path, query), host.endpoint.started() + 1s);
  }

  // Pumps until every message posted so far has been handled.
  void Drain() {
    bool reached = false;
    Loop().post([&] { reached = true; });
    ASSERT_TRUE(Loop().spin_until([&] { return reached; }, kWaitMs));
  }

  std::string Log() const { return home.log_text(); }

  lwtest::TempHome home;
  Host host;
};


TEST_F(CommandEndpointTest, CmdLoadsTheFileAbandonsTheRunningStepAndRestartsTheRunner) {
  host.runner.set_waiting_for_load_for_testing(true);
  host.runner.load_timer_for_testing().set_interval(60000);
  host.runner.load_timer_for_testing().set_enabled(true);
  host.runner.pause_timer_for_testing().set_interval(60000);
  host.runner.pause_timer_for_testing().set_enabled(true);

  const lw::HttpReplyData reply = Get("/cmd", "-cmd=job%32.txt");

  EXPECT_TRUE(reply.handled);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.content_type, "application/json; charset=utf-8");
  EXPECT_TRUE(reply.headers.empty());  // no CORS header: pages may not read the answer
  EXPECT_THAT(reply.body, ::testing::MatchesRegex(kStartedJob2));
  ASSERT_EQ(host.runner.steps().size(), 2u);
  EXPECT_EQ(host.runner.steps()[0].text, "https://example.test/");
  EXPECT_EQ(host.runner.index(), -1);
  EXPECT_FALSE(host.runner.waiting_for_load());
  EXPECT_FALSE(host.runner.load_timer_for_testing().enabled());
  EXPECT_FALSE(host.runner.pause_timer_for_testing().enabled());

  // The advance is posted, not run inside the request.
  EXPECT_FALSE(Has(Log(), "Advance - no CDP session"));
  Drain();
  const std::string log = Log();
  EXPECT_LT(log.find("HTTPServer:CommandGet\r\n"), log.find("HTTPServer:-cmd=job2.txt\r\n"));
  EXPECT_TRUE(Has(log, "Advance - no CDP session\r\n"));
}

TEST_F(CommandEndpointTest, RepliesAreValidJsonWhateverTheName) {
  home.write("a\"b.txt", "x()\n");
  for (const std::string& query : {std::string("-cmd=a%22b.txt"), std::string("-cmd=%E6%97%A5%E6%9C%AC.txt"),
                                   std::string("other=1")}) {
    SCOPED_TRACE(query);
    host.endpoint.set_requests_for_testing(0);
    const auto reply = Get("/cmd", query);
    EXPECT_EQ(reply.status, 200);
    const auto body = ParseJson(reply.body);
    ASSERT_TRUE(body.has_value()) << reply.body;
    if (query == "other=1") {
      EXPECT_EQ(reply.body, R"({"status":"ok"})");
    } else {
      EXPECT_EQ(MemberText(*body, "status"), "started");
      EXPECT_EQ(MemberText(*body, "cmd"), DecodeParamText(query.substr(5)));
    }
  }
  EXPECT_EQ(host.runner.steps().at(0).text, "x()");
}

// Refusals name their reason and leave the running script as it was.
TEST_F(CommandEndpointTest, RefusedOrMissingCmdIsAnsweredWithTheReasonAndStartsNothing) {
  home.write("include/x.txt", "x()\n");
  ::mkdir((home.path() + "jobs").c_str(), 0755);
  struct Case {
    const char* query;
    int status;
    const char* error;
  } cases[] = {
      {"-cmd=..%5C..%5Cx.txt", 403, "the command file must be inside the program folder"},
      {"-cmd=../x.txt", 403, "the command file must be inside the program folder"},
      {"-cmd=%2Fetc%2Fpasswd", 403, "the command file must be inside the program folder"},
      {"-cmd=a%00b", 403, "the command file must be inside the program folder"},
      {"-cmd=none.txt", 404, "command file not found"},
      {"-cmd=jobs", 404, "command file not found"},  // a folder is no command file
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    host.endpoint.set_requests_for_testing(0);
    const auto reply = Get("/cmd", c.query);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.content_type, "application/json; charset=utf-8");
    const auto body = ParseJson(reply.body);
    ASSERT_TRUE(body.has_value()) << reply.body;
    EXPECT_EQ(MemberText(*body, "status"), "error");
    EXPECT_EQ(MemberText(*body, "error"), c.error);
    EXPECT_EQ(MemberText(*body, "cmd"), DecodeParamText(std::string(c.query).substr(5)));
  }
  Drain();
  EXPECT_EQ(host.runner.steps().at(0).text, "old()");
  EXPECT_EQ(host.runner.index(), 0);
  EXPECT_TRUE(Has(Log(), "HTTPServer:-cmd=..\\..\\x.txt\r\n"));
  EXPECT_TRUE(Has(Log(), "HTTPServer:-cmd not found: " + home.path() + "none.txt\r\n"));
  EXPECT_FALSE(Has(Log(), "LoadCmdFile"));
  EXPECT_FALSE(Has(Log(), "Advance"));
}

// A host in queue mode runs its jobs; a command file would replace one.
TEST_F(CommandEndpointTest, AQueueHostRefusesCommandFiles) {
  host.settings.QueueMode = true;
  const auto reply = Get("/cmd", "-cmd=job2.txt");
  EXPECT_EQ(reply.status, 409);
  EXPECT_EQ(reply.body, R"({"status":"error","error":"the host takes its work from the queue","cmd":"job2.txt"})");
  Drain();
  EXPECT_EQ(host.runner.steps().at(0).text, "old()");
  EXPECT_FALSE(Has(Log(), "LoadCmdFile"));
}

// While a script still has work left, WhenBusy decides what a file asked
// for does: it takes the script's place (and where that script stopped is
// said), it waits for the script's end, or it is refused. A script with
// nothing left is replaced whatever the setting, without a word.
TEST_F(CommandEndpointTest, WhenBusyDecidesWhatAFileAskedForWhileAScriptRunsDoes) {
  struct Case {
    WhenBusy policy;
    bool busy;
    int status;
    std::string state, first_step, notice;
  };
  const std::string notice = "cmd.txt:2: script replaced by job2.txt (endpoint request) before this step\n";
  const std::vector<Case> cases = {
      {WhenBusy::kReplace, true, 200, "started", "https://example.test/", notice},
      {WhenBusy::kQueue, true, 200, "queued", "old()", ""},
      {WhenBusy::kRefuse, true, 409, "error", "old()", ""},
      {WhenBusy::kRefuse, false, 200, "started", "https://example.test/", ""},
      {WhenBusy::kQueue, false, 200, "started", "https://example.test/", ""},
  };
  std::set<std::string> runIds;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state + (c.busy ? " while busy" : " when idle"));
    lw::ResetRunOutcome();
    host.settings.HttpWhenBusy = c.policy;
    host.endpoint.set_requests_for_testing(0);
    LoadCmdText(host.script_target(), "old()\nnext()\n", "cmd.txt");
    host.runner.set_index_for_testing(c.busy ? 0 : 1);  // on its first step, or past its last

    ::testing::internal::CaptureStderr();
    const auto reply = Get("/cmd", "-cmd=job2.txt");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.notice);
    EXPECT_EQ(reply.status, c.status);
    const auto body = ParseJson(reply.body);
    ASSERT_TRUE(body) << reply.body;
    EXPECT_EQ(MemberText(*body, "status"), c.state);
    EXPECT_EQ(host.runner.steps().at(0).text, c.first_step);
    EXPECT_EQ(host.requested.waiting(), c.state == "queued");
    if (c.state == "error") {
      EXPECT_EQ(reply.body, R"j({"status":"error","error":"a script is running ([HTTPServer] WhenBusy=refuse)",)j"
                            R"j("cmd":"job2.txt","running":"cmd.txt"})j");
      EXPECT_EQ(host.endpoint.requests(), 0);
      continue;
    }
    const std::string runId = MemberText(*body, "run_id");
    EXPECT_THAT(runId, ::testing::MatchesRegex("[0-9a-f]{12}"));
    EXPECT_TRUE(runIds.insert(runId).second) << "run ids repeat";
    EXPECT_EQ(host.endpoint.requests(), 1);
    if (c.state == "queued") {
      EXPECT_TRUE(host.requested.start_next());  // as the script ends
    }
    const std::vector<lw::ScriptRun> scripts = lw::Scripts();
    ASSERT_EQ(scripts.size(), 2u);
    EXPECT_EQ(scripts[0].file, "cmd.txt");
    EXPECT_EQ(scripts[0].replaced_at, c.notice.empty() ? "" : "cmd.txt:2");
    EXPECT_EQ(scripts[1].file, "job2.txt");
    EXPECT_EQ(scripts[1].run_id, runId);
  }
  EXPECT_TRUE(Has(Log(), "cmd.txt:2: script replaced by job2.txt (endpoint request) before this step\r\n"));
  EXPECT_TRUE(Has(Log(), "HTTPServer:-cmd refused: cmd.txt is running (WhenBusy=refuse)\r\n"));
}

// A file still waiting when the host ends never ran: that is a failure.
TEST_F(CommandEndpointTest, AQueuedFileTheHostNeverGotToIsAFailure) {
  lw::ResetRunOutcome();
  host.settings.HttpWhenBusy = WhenBusy::kQueue;
  LoadCmdText(host.script_target(), "old()\nnext()\n", "cmd.txt");
  host.runner.set_index_for_testing(0);
  const auto reply = Get("/cmd", "-cmd=job2.txt");
  ASSERT_EQ(MemberText(*ParseJson(reply.body), "status"), "queued");
  host.requested.abandon();
  ASSERT_EQ(lw::Failures().size(), 1u);
  EXPECT_EQ(lw::Failures()[0].place, "job2.txt");
  EXPECT_EQ(lw::Failures()[0].message, "never ran (endpoint request " + MemberText(*ParseJson(reply.body), "run_id") +
                                           "): the host ended before its turn");
  EXPECT_FALSE(host.requested.waiting());
}

// What a browser sends on a page's behalf is refused and uses up nothing,
// so a page can neither start a file nor lock out the program meant to.
TEST_F(CommandEndpointTest, RequestsFromWebPagesAreRefusedAndNotCounted) {
  struct Case {
    std::optional<std::string> origin, fetchSite;
    bool served;
  } cases[] = {
      {"https://evil.test", std::nullopt, false},
      {"null", std::nullopt, false},
      {"", std::nullopt, false},
      {std::nullopt, "cross-site", false},
      {std::nullopt, "same-site", false},
      {std::nullopt, "same-origin", false},
      {std::nullopt, "none", true},  // the user typed the address
      {std::nullopt, std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.origin.value_or("-") + " / " + c.fetchSite.value_or("-"));
    host.endpoint.set_requests_for_testing(0);
    lw::HttpRequestData request = Request("GET", "/cmd", "-cmd=job2.txt");
    request.origin = c.origin;
    request.sec_fetch_site = c.fetchSite;
    const auto reply = host.endpoint.handle(request, host.endpoint.started() + 1s);
    EXPECT_EQ(reply.status, c.served ? 200 : 403);
    EXPECT_EQ(host.endpoint.requests(), c.served ? 1 : 0);
    if (!c.served) {
      EXPECT_EQ(MemberText(*ParseJson(reply.body), "error"), "requests from web pages are not accepted");
    }
  }
  EXPECT_TRUE(Has(Log(), "HTTPServer:CommandGet refused: request from a web page (Origin https://evil.test)\r\n"));
}

TEST_F(CommandEndpointTest, WithATokenSetOnlyCallersPresentingItAreServed) {
  host.settings.HttpToken = "s3cret-Token";
  struct Case {
    std::string query, authorization;
    bool served;
  } cases[] = {
      {"-cmd=job2.txt", "", false},
      {"-cmd=job2.txt&-token=wrong", "", false},
      {"-cmd=job2.txt&-token=s3cret-Toke", "", false},
      {"-cmd=job2.txt&-token=s3cret-Token2", "", false},
      {"-cmd=job2.txt", "Bearer wrong", false},
      {"-cmd=job2.txt", "Basic czNjcmV0LVRva2Vu", false},
      {"-cmd=job2.txt&-token=s3cret-Token", "", true},
      {"-TOKEN=s3cret%2DToken&-cmd=job2.txt", "", true},
      {"-cmd=job2.txt", "Bearer s3cret-Token", true},
      {"-cmd=job2.txt", "bearer s3cret-Token", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query + " / " + c.authorization);
    host.endpoint.set_requests_for_testing(0);
    lw::HttpRequestData request = Request("GET", "/cmd", c.query);
    request.authorization = c.authorization;
    const auto reply = host.endpoint.handle(request, host.endpoint.started() + 1s);
    EXPECT_EQ(reply.status, c.served ? 200 : 401);
    EXPECT_EQ(host.endpoint.requests(), c.served ? 1 : 0);
  }
  // A POST carries the token in its body like the file name.
  host.endpoint.set_requests_for_testing(0);
  EXPECT_EQ(host.endpoint.handle(Request("POST", "/cmd", "", "-cmd=job2.txt&-token=s3cret-Token"), host.endpoint.started() + 1s)
                .status,
            200);
  EXPECT_FALSE(Has(Log(), "s3cret"));
}

// A link inside the home folder must not lead -cmd out of it.
TEST_F(CommandEndpointTest, CmdThroughALinkOutOfTheHomeIsRefused) {
  lwtest::TempHome outside;
  outside.write("job.txt", "https://example.test/\n");
  ASSERT_EQ(::symlink(outside.path().c_str(), (home.path() + "jobs").c_str()), 0);
  ASSERT_EQ(::symlink((outside.path() + "job.txt").c_str(), (home.path() + "job3.txt").c_str()), 0);
  for (const char* query : {"-cmd=jobs/job.txt", "-cmd=job3.txt"}) {
    SCOPED_TRACE(query);
    host.endpoint.set_requests_for_testing(0);
    EXPECT_EQ(Get("/cmd", query).status, 403);
  }
  EXPECT_EQ(host.runner.steps().at(0).text, "old()");
}

TEST_F(CommandEndpointTest, ParametersComeFromTheQueryForGetAndTheBodyForPost) {
  struct Case {
    std::string method, query, body;
    bool starts;
  };
  const std::vector<Case> cases = {
      {"POST", "", "-cmd=job2.txt", true},
      {"post", "", "-cmd=job2.txt", true},
      {"get", "-cmd=job2.txt", "", true},
      {"POST", "-cmd=job2.txt", "", false},
      {"GET", "", "-cmd=job2.txt", false},
      {"PUT", "-cmd=job2.txt", "-cmd=job2.txt", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.query + " " + c.body);
    host.endpoint.set_requests_for_testing(0);
    const auto reply = host.endpoint.handle(Request(c.method, "/cmd", c.query, c.body), host.endpoint.started());
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(Has(reply.body, "started"), c.starts);
  }
}

TEST_F(CommandEndpointTest, OnlyExactlyCmdIsServed) {
  for (const std::string path : {"/CMD", "/cmd/", "/", "/cmdx", "/favicon.ico"}) {
    SCOPED_TRACE(path);
    host.endpoint.set_requests_for_testing(0);
    const auto reply = Get(path, "-cmd=job2.txt");
    EXPECT_TRUE(reply.handled);
    EXPECT_EQ(reply.status, 404);
    EXPECT_EQ(reply.body, "Not Found");
  }
  EXPECT_TRUE(Has(Log(), "HTTPServer:404 Not Found\r\n"));
  EXPECT_FALSE(Has(Log(), "HTTPServer:CommandGet"));
  EXPECT_EQ(host.runner.steps().at(0).text, "old()");
}

TEST_F(CommandEndpointTest, OnlyRequestsThatStartAFileUseUpTheThreeRequests) {
  const auto request = [&](const char* method, const char* path, const char* query = "") {
    return host.endpoint.handle(Request(method, path, query), host.endpoint.started() + 1s);
  };
  // An icon request, a preflight, other methods, a bare probe, a missing or
  // refused file take none of the three.
  EXPECT_EQ(request("GET", "/favicon.ico").status, 404);
  EXPECT_EQ(request("OPTIONS", "/cmd").status, 200);
  EXPECT_EQ(request("DELETE", "/cmd", "-cmd=job2.txt").status, 200);
  EXPECT_EQ(request("GET", "/cmd").status, 200);
  EXPECT_EQ(request("GET", "/cmd", "-cmd=missing.txt").status, 404);
  EXPECT_EQ(request("GET", "/cmd", "-cmd=../outside.txt").status, 403);
  EXPECT_EQ(host.endpoint.requests(), 0);
  EXPECT_EQ(request("GET", "/cmd", "-cmd=job2.txt").status, 200);
  EXPECT_EQ(request("GET", "/cmd", "-cmd=./job2.txt").status, 200);
  EXPECT_EQ(request("GET", "/cmd", "-cmd=job2.txt").status, 200);
  EXPECT_EQ(host.runner.steps().at(0).text, "https://example.test/");

  const std::string before = Log();
  for (const char* method : {"GET", "OPTIONS"}) {
    SCOPED_TRACE(method);
    const auto reply = request(method, "/cmd", "-cmd=日本.txt");
    EXPECT_EQ(reply.status, 503);
    EXPECT_EQ(reply.body, R"({"status":"error","error":"only the first 3 requests of a run are served"})");
  }
  EXPECT_EQ(request("GET", "/favicon.ico").status, 404);
  EXPECT_EQ(host.endpoint.requests(), 3);
  EXPECT_EQ(host.runner.steps().at(0).text, "https://example.test/");
  const std::string after = Log().substr(before.size());
  EXPECT_TRUE(Has(after, "HTTPServer:CommandGet Error1\r\n"));
  EXPECT_FALSE(Has(after, "HTTPServer:-cmd="));
}

TEST_F(CommandEndpointTest, NothingIsServedTenMinutesAfterStartUp) {
  const auto at = [&](std::chrono::seconds since) {
    host.endpoint.set_requests_for_testing(0);
    return host.endpoint.handle(Request("GET", "/cmd"), host.endpoint.started() + since);
  };
  EXPECT_EQ(at(599s).status, 200);
  EXPECT_FALSE(Has(Log(), "Error3"));
  const auto late = at(600s);
  EXPECT_EQ(late.status, 503);
  EXPECT_EQ(late.body,
            R"({"status":"error","error":"requests are served only in the first 10 minutes after start-up"})");
  EXPECT_TRUE(Has(Log(), "HTTPServer:CommandGet Error3\r\n"));
  EXPECT_EQ(at(-600s).status, 503);  // a clock set back counts the same way
  EXPECT_EQ(at(-599s).status, 200);
}

// --- over a real socket ---

// Runs `send` on a client thread while this (window) thread pumps the
// loop, as the host's own loop would.
template <typename Send>
auto WhilePumping(Send send) {
  std::optional<decltype(send())> result;
  std::atomic<bool> done{false};
  std::thread client([&] {
    result.emplace(send());
    done = true;
  });
  const bool finished = Loop().spin_until([&] { return done.load(); }, 20000);
  client.join();
  EXPECT_TRUE(finished);
  return std::move(*result);
}

TEST_F(CommandEndpointTest, ServesOverLoopbackThroughTheWindowThread) {
  host.settings.HttpBindings = "127.0.0.1";
  host.settings.HttpPort = 0;
  host.endpoint.start(host.settings.HttpBindings, host.settings.HttpPort);
  ASSERT_TRUE(host.endpoint.serving());
  EXPECT_TRUE(Has(Log(), "HTTPServer:Active\r\n"));
  httplib::Client cli("127.0.0.1", host.endpoint.port());
  cli.set_read_timeout(15, 0);

  auto res = WhilePumping([&] { return cli.Get("/cmd?-cmd=job%32.txt"); });
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/json; charset=utf-8");
  EXPECT_FALSE(res->has_header("Access-Control-Allow-Origin"));
  EXPECT_THAT(res->body, ::testing::MatchesRegex(kStartedJob2));

  res = WhilePumping([&] { return cli.Post("/cmd", "-CMD=%E6%97%A5%E6%9C%AC.txt", "application/x-www-form-urlencoded"); });
  ASSERT_TRUE(res);
  EXPECT_THAT(res->body, ::testing::StartsWith(R"({"status":"started","cmd":"日本.txt","run_id":")"));
  EXPECT_EQ(host.runner.steps().at(0).text, "x()");

  res = WhilePumping([&] { return cli.Get("/CMD"); });
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 404);

  res = WhilePumping([&] { return cli.Get("/cmd?-cmd=missing.txt"); });
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 404);
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(host.endpoint.requests(), 2);  // a missing file uses up none of the three

  res = WhilePumping([&] { return cli.Post("/cmd", "-CMD=%E6%97%A5%E6%9C%AC.txt", "application/x-www-form-urlencoded"); });
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  res = WhilePumping([&] { return cli.Get("/cmd?-cmd=job2.txt"); });
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 503);
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(host.endpoint.requests(), 3);
  EXPECT_EQ(host.runner.steps().at(0).text, "x()");
}

// What a page on a name that resolves to 127.0.0.1 sends: same-origin, so
// no Origin and no Sec-Fetch-Site that would give it away.
TEST_F(CommandEndpointTest, ARequestForAnotherHostNameIsRefusedAndNotCounted) {
  host.endpoint.start("127.0.0.1", 0);
  const int port = host.endpoint.port();
  const auto request = [&](const std::string& hostHeader) {
    return WhilePumping([&] {
      return RawHttpExchange(port, "GET /cmd?-cmd=job2.txt HTTP/1.1\r\nHost: " + hostHeader + "\r\nAccept: */*\r\n\r\n");
    });
  };
  for (int i = 0; i < 4; ++i) {
    const std::string reply = request("rebind.example:" + std::to_string(port));
    EXPECT_EQ(reply.rfind("HTTP/1.1 403 ", 0), 0u) << reply;
    EXPECT_TRUE(Has(reply, "\r\n\r\n{\"status\":\"error\",\"error\":\"the Host header must name this machine "
                           "(127.0.0.1, [::1] or localhost)\"}"))
        << reply;
  }
  EXPECT_EQ(host.endpoint.requests(), 0);
  EXPECT_EQ(host.runner.steps().at(0).text, "old()");
  EXPECT_TRUE(Has(Log(), "HTTPServer:CommandGet refused: Host does not name this machine (rebind.example:" +
                             std::to_string(port) + ")\r\n"));
  EXPECT_FALSE(Has(Log(), "HTTPServer:-cmd="));

  const std::string reply = request("localhost:" + std::to_string(port));
  EXPECT_EQ(reply.rfind("HTTP/1.1 200 ", 0), 0u) << reply;
  EXPECT_EQ(host.endpoint.requests(), 1);
}

TEST_F(CommandEndpointTest, WindowThreadThatDoesNotTakeTheRequestGetsBusy) {
  host.settings.HttpPort = 0;
  host.endpoint.start(host.settings.HttpBindings, host.settings.HttpPort);
  host.endpoint.set_handoff_timeout_for_testing(50ms);
  httplib::Client cli("127.0.0.1", host.endpoint.port());
  cli.set_read_timeout(15, 0);

  // This thread is the window thread and does not pump while it waits.
  httplib::Result res{nullptr, httplib::Error::Unknown};
  std::thread client([&] { res = cli.Get("/cmd?-cmd=job2.txt"); });
  client.join();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 503);
  EXPECT_EQ(res->body, R"({"status":"error","error":"the host is busy: try again later"})");
  EXPECT_TRUE(Has(Log(), "HTTPServer:CommandGet Busy\r\n"));

  // The abandoned unit of work is skipped when the loop gets to it.
  Drain();
  EXPECT_EQ(host.endpoint.requests(), 0);
  EXPECT_EQ(host.runner.steps().at(0).text, "old()");
}

TEST_F(CommandEndpointTest, RequestInFlightWhenTheHostQuitsIsAnsweredAndTheServerStops) {
  host.settings.HttpPort = 0;
  host.endpoint.start(host.settings.HttpBindings, host.settings.HttpPort);
  host.endpoint.set_handoff_timeout_for_testing(10min);  // longer than any wait here: only the quit may end it
  httplib::Client cli("127.0.0.1", host.endpoint.port());
  cli.set_read_timeout(60, 0);

  httplib::Result res{nullptr, httplib::Error::Unknown};
  std::thread client([&] { res = cli.Get("/cmd?-cmd=job2.txt"); });
  // The request is handed over once something is posted; the window thread
  // quits instead of taking it.
  Loop().wait_for_work(kWaitMs);
  Loop().quit();
  client.join();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 503);
  EXPECT_EQ(res->body, R"({"status":"error","error":"the host is closing"})");
  EXPECT_TRUE(Has(Log(), "HTTPServer:CommandGet Closing\r\n"));

  auto stopped = std::async(std::launch::async, [&] { host.endpoint.stop(); });
  ASSERT_EQ(stopped.wait_for(60s), std::future_status::ready) << "the server's stop waits for a worker";
  Drain();
  EXPECT_EQ(host.endpoint.requests(), 0);
  EXPECT_EQ(host.runner.steps().at(0).text, "old()");
}

TEST_F(CommandEndpointTest, InjectedClockDecidesAdmissionOverTheSocket) {
  host.settings.HttpPort = 0;
  host.endpoint.start(host.settings.HttpBindings, host.settings.HttpPort);
  host.endpoint.set_clock_for_testing([&] { return host.endpoint.started() + 10min; });
  httplib::Client cli("127.0.0.1", host.endpoint.port());
  auto res = WhilePumping([&] { return cli.Get("/cmd?-cmd=job2.txt"); });
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 503);
  EXPECT_TRUE(Has(Log(), "HTTPServer:CommandGet Error3\r\n"));
}

// --- the server class on its own ---

TEST(CommandServerTest, PortInUseFailsWithTheAddressInTheMessage) {
  const auto echo = [](const lw::HttpRequestData&) { return lw::HttpReplyData{}; };
  lw::CommandServer first("127.0.0.1", 0, echo);
  try {
    lw::CommandServer second("127.0.0.1", first.port(), echo);
    FAIL() << "second bind succeeded";
  } catch (const std::runtime_error& e) {
    EXPECT_TRUE(Has(e.what(), "127.0.0.1:" + std::to_string(first.port()))) << e.what();
  }
}

// A client that sends its request a byte at a time, never finishing it;
// what the server answered once it closed the connection, or nullopt if it
// never did.
std::optional<std::string> TrickleUntilClosed(int sock) {
  bool closed = ::send(sock, "GET /cmd HTTP/1.1\r\nX-Slow: ", 27, MSG_NOSIGNAL) != 27;
  std::string reply;
  // At most a minute of trickling; the poll both paces the bytes and
  // notices the answer and the close at once.
  for (int i = 0; i < 300 && !closed; ++i) {
    pollfd p{sock, POLLIN, 0};
    char buf[512];
    if (::poll(&p, 1, 200) > 0) {
      const ssize_t n = ::recv(sock, buf, sizeof buf, 0);
      if (n > 0) reply.append(buf, static_cast<size_t>(n));
      closed = n <= 0;
    } else {
      closed = ::send(sock, "a", 1, MSG_NOSIGNAL) != 1;
    }
  }
  ::close(sock);
  if (!closed) return std::nullopt;
  return reply;
}

// More slow clients than workers and places: each is cut at its deadline,
// so they cannot hold the endpoint, and the normal request waiting behind
// them is served.
TEST(CommandServerTest, SlowClientsAreCutAtTheRequestDeadlineAndOthersAreServed) {
  lw::CommandServer::Limits limits;
  limits.worker_threads = 2;
  limits.max_connections = 2;
  limits.request_deadline = 1s;
  std::atomic<int> served{0};
  lw::CommandServer server("127.0.0.1", 0, [&](const lw::HttpRequestData&) {
    ++served;
    lw::HttpReplyData reply;
    reply.body = "ok";
    return reply;
  }, limits);

  // Each connected before the normal request.
  std::vector<std::future<std::optional<std::string>>> slow;
  for (int i = 0; i < 4; ++i)
    slow.push_back(std::async(std::launch::async, TrickleUntilClosed, ConnectToLoopback(server.port())));
  httplib::Client cli("127.0.0.1", server.port());
  cli.set_read_timeout(30, 0);
  const auto res = cli.Get("/cmd");
  ASSERT_TRUE(res) << "a normal request got no answer";
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "ok");
  for (auto& s : slow) {
    const auto reply = s.get();
    ASSERT_TRUE(reply.has_value()) << "a slow client held its connection";
    EXPECT_EQ(reply->rfind("HTTP/1.1 400 ", 0), 0u) << *reply;
  }
  EXPECT_EQ(served, 1);
}

TEST(CommandServerTest, ConnectionsBeyondTheCapWaitUntilOneEnds) {
  lw::CommandServer::Limits limits;
  limits.max_connections = 2;
  std::mutex lock;
  std::condition_variable changed;
  int entered = 0;
  bool release = false;
  lw::CommandServer server("127.0.0.1", 0, [&](const lw::HttpRequestData&) {
    std::unique_lock<std::mutex> lk(lock);
    ++entered;
    changed.notify_all();
    changed.wait(lk, [&] { return release; });
    lw::HttpReplyData reply;
    reply.body = "ok";
    return reply;
  }, limits);
  std::vector<std::future<std::string>> clients;
  for (int i = 0; i < 3; ++i)
    clients.push_back(
        std::async(std::launch::async, RawHttpExchange, server.port(), "GET /x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  {
    std::unique_lock<std::mutex> lk(lock);
    EXPECT_TRUE(changed.wait_for(lk, 30s, [&] { return entered >= 2; }));  // and on: the workers must be let go
    // The workers are free, but the third connection is not taken while two are open.
    EXPECT_FALSE(changed.wait_for(lk, 500ms, [&] { return entered > 2; }));
    release = true;
    changed.notify_all();
  }
  for (auto& c : clients) {
    const std::string reply = c.get();
    EXPECT_EQ(reply.rfind("HTTP/1.1 200 ", 0), 0u) << reply;
  }
  EXPECT_EQ(entered, 3);
}

// Lowers the soft limit on descriptors so that no new one can be opened,
// and puts the old limit back.
class NoMoreDescriptors {
 public:
  NoMoreDescriptors() {
    ::getrlimit(RLIMIT_NOFILE, &old_);
    const int lowest = ::dup(0);  // the lowest free number: new descriptors would take it
    ::close(lowest);
    rlimit low = old_;
    low.rlim_cur = static_cast<rlim_t>(lowest);
    set_ = ::setrlimit(RLIMIT_NOFILE, &low) == 0;
  }
  ~NoMoreDescriptors() { ::setrlimit(RLIMIT_NOFILE, &old_); }
  bool set() const { return set_; }

 private:
  rlimit old_{};
  bool set_ = false;
};

double ProcessCpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Out of descriptors, an accept fails at once for as long as the
// connection waits: the loop must rest rather than spin, and take the
// waiting clients once descriptors are free again.
TEST(CommandServerTest, OutOfDescriptorsTheAcceptLoopRestsAndThenServesTheWaitingClients) {
#ifdef LW_UBSAN
  GTEST_SKIP() << "the undefined-behaviour sanitizer's type checks need descriptors of their own";
#endif
  lw::CommandServer server("127.0.0.1", 0, [](const lw::HttpRequestData&) {
    lw::HttpReplyData reply;
    reply.body = "ok";
    return reply;
  });
  const std::string request = "GET /x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  // One request served first: the workers are running, and what the
  // sanitizers check at a thread's first run (they need descriptors of
  // their own for it) is behind them.
  const int first = ConnectToLoopback(server.port());
  ASSERT_EQ(::send(first, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  EXPECT_EQ(ReadUntilClosed(first).rfind("HTTP/1.1 200 ", 0), 0u);
  ::close(first);
  // The clients' sockets exist before the limit falls: connecting takes no new descriptor.
  std::vector<int> socks;
  for (int i = 0; i < 3; ++i) socks.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  double cpu = 0;
  {
    NoMoreDescriptors limit;
    ASSERT_TRUE(limit.set());
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(server.port()));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (const int sock : socks) {
      ASSERT_EQ(::connect(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
      ASSERT_EQ(::send(sock, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    }
    const double before = ProcessCpuSeconds();
    std::this_thread::sleep_for(2s);  // the span the spinning is measured over
    cpu = ProcessCpuSeconds() - before;
  }
  // A spinning loop takes a whole processor, or its share of a loaded machine.
  EXPECT_LT(cpu, 0.25) << "the accept loop spun while out of descriptors";
  for (const int sock : socks) {
    const std::string reply = ReadUntilClosed(sock);
    ::close(sock);
    EXPECT_EQ(reply.rfind("HTTP/1.1 200 ", 0), 0u) << reply;
  }
}

TEST(CommandServerTest, AClientWaitingForLeaveToSendItsBodyGetsIt) {
  lw::CommandServer server("127.0.0.1", 0, [](const lw::HttpRequestData& req) {
    lw::HttpReplyData reply;
    reply.body = "got " + req.body;
    return reply;
  });
  const int sock = ConnectToLoopback(server.port());
  const std::string head = "POST /cmd HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n";
  ASSERT_EQ(::send(sock, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
  char buf[64] = {};
  pollfd p{sock, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 30000), 1) << "no leave to send the body";
  const ssize_t n = ::recv(sock, buf, sizeof buf - 1, 0);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), "HTTP/1.1 100 Continue\r\n\r\n");
  ASSERT_EQ(::send(sock, "hello", 5, MSG_NOSIGNAL), 5);
  const std::string reply = ReadUntilClosed(sock);
  ::close(sock);
  EXPECT_EQ(reply.rfind("HTTP/1.1 200 ", 0), 0u) << reply;
  EXPECT_NE(reply.find("got hello"), std::string::npos) << reply;
}

TEST(CommandServerTest, StoppingDoesNotWaitForABegunRequestsDeadline) {
  lw::CommandServer::Limits limits;
  // Long enough that a stop waiting for it would stand out; short enough
  // that such a stop still ends within the test's time-out.
  limits.request_deadline = std::chrono::seconds(20);
  lw::CommandServer server("127.0.0.1", 0, [](const lw::HttpRequestData&) { return lw::HttpReplyData{}; }, limits);
  const int sock = ConnectToLoopback(server.port());
  const std::string begun = "GET /cmd HTTP/1.1\r\nX-Slow: ";
  ASSERT_EQ(::send(sock, begun.data(), begun.size(), MSG_NOSIGNAL), static_cast<ssize_t>(begun.size()));
  auto reply = std::async(std::launch::async, [sock] { return ReadUntilClosed(sock); });
  server.stop();
  // Refused if the server had taken the bytes in, else just closed.
  const std::string got = reply.get();
  EXPECT_TRUE(got.empty() || got.rfind("HTTP/1.1 503 ", 0) == 0) << got;
  ::close(sock);
}

// Header fields longer than the parser can hold (what a page can make a
// browser send, with 17 cookies of 4 KB): refused with 431, and the server
// goes on serving.
TEST(CommandServerTest, OversizedHeaderFieldsAreRefusedAndTheServerGoesOn) {
  lw::CommandServer server("127.0.0.1", 0, [](const lw::HttpRequestData&) {
    lw::HttpReplyData reply;
    reply.body = "ok";
    return reply;
  });
  std::string cookies;
  for (int i = 0; i < 17; ++i) cookies += (i ? "; c" : "c") + std::to_string(i) + "=" + std::string(4096, 'v');
  const std::string head = "GET /cmd HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  for (const std::string& field : {"X-Big: " + std::string(65534, 'v'), std::string(65534, 'n') + ": v",
                                   "Cookie: " + cookies}) {
    SCOPED_TRACE(field.substr(0, 12));
    const std::string reply = RawHttpExchange(server.port(), head + field + "\r\n\r\n");
    EXPECT_EQ(reply.rfind("HTTP/1.1 431 ", 0), 0u) << reply.substr(0, 200);
  }
  const std::string reply = RawHttpExchange(server.port(), head + "\r\n");
  EXPECT_EQ(reply.rfind("HTTP/1.1 200 ", 0), 0u) << reply;
}

TEST(CommandServerTest, HandsOverPlainRequestDataAndLimitsItsSize) {
  std::mutex lock;
  std::vector<lw::HttpRequestData> seen;
  lw::CommandServer::Limits limits;
  limits.max_body_bytes = 1000;
  limits.max_header_bytes = 2000;
  lw::CommandServer server("127.0.0.1", 0, [&](const lw::HttpRequestData& req) {
    std::lock_guard<std::mutex> g(lock);
    seen.push_back(req);
    lw::HttpReplyData reply;
    reply.handled = req.path != "/refuse";
    reply.content_type = "text/plain";
    reply.headers.emplace_back("X-Seen", "1");
    reply.body = "ok";
    return reply;
  }, limits);
  httplib::Client cli("127.0.0.1", server.port());
  cli.set_url_encode(false);

  auto res = cli.Get("/a%20b?x=%41&y=+");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("X-Seen"), "1");
  EXPECT_EQ(res->body, "ok");
  res = cli.Post("/p", std::string(1000, 'b'), "text/plain");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  res = cli.Get("/refuse");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, lw::CommandServer::kRefusedStatus);
  EXPECT_EQ(res->body, "");

  res = cli.Post("/big", std::string(1001, 'b'), "text/plain");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 413);
  res = cli.Get("/h", {{"X-Big", std::string(2100, 'h')}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 431);

  std::lock_guard<std::mutex> g(lock);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].path, "/a b");
  EXPECT_EQ(seen[0].query, "x=%41&y=+");
  EXPECT_EQ(seen[1].method, "POST");
  EXPECT_EQ(seen[1].body, std::string(1000, 'b'));
}

}  // namespace
