#pragma once
// A window-thread test bench for the CDP core: a Host on a temporary home,
// the log written to that home, and the CDP client's connection backed by a scripted fake
// WebSocket. Replies are posted to the CDP client's sink, the way the reader
// hands them over, so they travel the real dispatch path.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/host.h"
#include "base/json_text.h"
#include "cdp/cdp_connection.h"
#include "cdp/page_session.h"
#include "base/log.h"
#include "cdp/cdp_client.h"
#include "steps/step_runner.h"
#include "platform/console.h"
#include "platform/event_loop.h"
#include "support/fake_websocket.h"
#include "support/temp_home.h"

namespace lwtest {

inline bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

inline int CountIn(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) ++n;
  return n;
}

// The top-level id of a request text, -1 when it has none.
inline int IdOf(const std::string& request) {
  const auto msg = ParseJson(request);
  if (!msg || !msg->is_object() || !msg->contains("id")) return -1;
  return JsonInt((*msg)["id"], -1);
}

// A request the fake answers by its id alone.
inline CdpRequest TestRequest(int id) { return CdpRequest(id, "Test.call", ""); }

class CdpFixture : public ::testing::Test {
 protected:
  static constexpr int kWaitMs = 10000;

  void SetUp() override {
    host.tokens = std::make_unique<TokenStore>();
    host.home = HomePaths::at(home.path());
    ::mkdir(host.home.log.c_str(), 0755);
    ::mkdir(host.home.include.c_str(), 0755);
    SetSaveLog(1);
    OpenDailyLogFile(host.home.log);
    // Most tests call the bridge from documents they never announce; the
    // tests of trust itself narrow this again.
    host.settings.AllowedOrigins = "*";
    Cdp().session().session_id = "S1";
    Cdp().session().target_id = "T1";
    Cdp().connection() = CdpConnection(ws.fake);
    memo_start_ = lw::Console::instance().memo_lines().size();
  }

  void TearDown() override { Cdp().connection() = CdpConnection(); }

  static lw::EventLoop& Loop() { return lw::EventLoop::instance(); }

  CdpClient& Cdp() { return host.cdp(); }

  // Hands `message` to the window thread as the connection's I/O thread would.
  void Deliver(const std::string& message) { Cdp().post_message(message); }

  // Pumps until everything posted so far, and what that posted in turn, ran.
  void Drain(int rounds = 3) {
    for (int round = 0; round < rounds; ++round) {
      bool reached = false;
      Loop().post([&] { reached = true; });
      ASSERT_TRUE(Loop().spin_until([&] { return reached; }, kWaitMs));
    }
  }

  // Answers every request as the browser does: a new browser context is
  // C9, a new tab T9 with the session S9, anything else an empty result; a
  // request for `refused` gets an error instead.
  void AnswerAsBrowser(const std::string& refused = "") {
    ws->set_on_send([this, refused](const std::string& sent) {
      const auto msg = ParseJson(sent);
      const std::string method = msg ? MemberText(*msg, "method") : "";
      const std::string head = "{\"id\":" + std::to_string(IdOf(sent));
      if (method == refused) return Deliver(head + R"(,"error":{"code":-32000,"message":"refused"}})");
      std::string result = "{}";
      if (method == "Target.createBrowserContext") result = R"({"browserContextId":"C9"})";
      if (method == "Target.createTarget") result = R"({"targetId":"T9"})";
      if (method == "Target.attachToTarget") result = R"({"sessionId":"S9"})";
      Deliver(head + ",\"result\":" + result + "}");
    });
  }

  std::string Log() const { return home.log_text(); }
  // Memo lines added since SetUp (the memo starts with its own first line).
  std::vector<std::string> MemoLines() const {
    const auto all = lw::Console::instance().memo_lines();
    return std::vector<std::string>(all.begin() + std::min(memo_start_, all.size()), all.end());
  }
  bool MemoHas(const std::string& part) const {
    for (const auto& line : MemoLines())
      if (Has(line, part)) return true;
    return false;
  }

  TempHome home;
  Host host;
  ScopedFakeWebSocket ws;

 private:
  size_t memo_start_ = 0;
};

}  // namespace lwtest
