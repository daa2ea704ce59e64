// The waitfor step against a page that answers as the test says: when it
// holds, when it fails the step, and when a lost browser leaves it running.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "cdp/browser_loss.h"
#include "cdp/script_result.h"
#include "cdp/waits.h"
#include "platform/event_loop.h"
#include "steps/condition_wait.h"
#include "support/stub_page.h"

namespace {

// Serves both as the step's own timeout and as the limit given to the spin, so a wait that never
// ends shows up as a failed expectation.
constexpr int kWaitMs = 10000;

// Both fields at their defaults mean that neither callback ran.
struct Outcome {
  bool met = false;
  std::optional<std::string> failure;  // "place: message"
};

// Runs one waitfor of `expression` for `timeoutMs` until it is met or failed;
// the answers come one per poll, the last one repeated.
Outcome RunWait(lwtest::StubPage& page, const std::vector<std::function<std::string()>>& answers, int timeoutMs,
                int* polls = nullptr) {
  Outcome out;
  size_t next = 0;
  page.answer = [&](const std::string&) {
    // Past the end the index stays on the last entry: with three answers, poll four takes index 2.
    // The list must not be empty, as size() - 1 would wrap.
    const auto& answer = answers[std::min(next, answers.size() - 1)];
    // Counted before the answer runs, so a poll whose answer throws is counted too.
    ++next;
    return answer();
  };
  ConditionWait wait(page, [&](const std::string& place, const std::string& message) {
    out.failure = place + ": " + message;
  });
  const Step step{StepWaitFor, "ready()", 0, "cmd.txt", 4};
  bool over = false;
  wait.start(step, "ready()", timeoutMs, [&] { return !over; }, [&] { out.met = true; });
  // The active() test ends the spin when the wait stops without calling either callback.
  lw::EventLoop::instance().spin_until([&] { return out.met || out.failure || !wait.active(); }, kWaitMs);
  over = true;
  if (polls) *polls = static_cast<int>(next);
  return out;
}

std::function<std::string()> Says(std::string text) {
  return [text] { return text; };
}

TEST(ConditionWait, HoldsOnceThePageSaysTrue) {
  lwtest::StubPage page;
  int polls = 0;
  // Neither "false" nor an empty answer ends the wait; the third does, so exactly three polls are
  // made.
  const Outcome out = RunWait(page, {Says("false"), Says(""), Says("true")}, kWaitMs, &polls);
  EXPECT_TRUE(out.met);
  EXPECT_FALSE(out.failure);
  EXPECT_EQ(polls, 3);
  ASSERT_FALSE(page.evaluated.empty());
  EXPECT_EQ(page.evaluated.front(), WaitForScript("ready()"));
}

TEST(ConditionWait, FailsTheStepWithItsPlaceAndWhy) {
  struct Case {
    const char* name;
    std::vector<std::function<std::string()>> answers;
    int timeoutMs;
    std::string failure;
  };
  // In the second case the first poll's error has to survive later "false" answers and appear in
  // the timeout message.
  const std::vector<Case> cases = {
      {"a syntax error ends it at once",
       {[]() -> std::string { throw ScriptError("JS exception: ...", "SyntaxError: Unexpected number"); }},
       kWaitMs,
       "cmd.txt:4: waitfor failed: SyntaxError: Unexpected number"},
      {"a condition that never holds times out naming the last error",
       {Says("ReferenceError: ready is not defined"), Says("false")},
       1,
       "cmd.txt:4: waitfor timed out after 1 ms: ready() (last error: ReferenceError: ready is not defined)"},
  };
  for (const Case& c : cases) {
    lwtest::StubPage page;
    const Outcome out = RunWait(page, c.answers, c.timeoutMs);
    EXPECT_FALSE(out.met) << c.name;
    EXPECT_EQ(out.failure.value_or("(none)"), c.failure) << c.name;
  }
}

TEST(ConditionWait, ALostBrowserLeavesTheStepInProgress) {
  lwtest::StubPage page;
  page.answer = [](const std::string&) -> std::string { throw BrowserLostError("the browser was lost"); };
  bool met = false, failed = false;
  ConditionWait wait(page, [&](const std::string&, const std::string&) { failed = true; });
  // The first poll is made at once, inside start.
  wait.start(Step{StepWaitFor, "ready()", 0, "cmd.txt", 4}, "ready()", kWaitMs, [] { return true; },
             [&] { met = true; });
  // No loop is spun in this test, so the single evaluation comes from start itself.
  EXPECT_EQ(page.evaluated.size(), 1u);
  EXPECT_FALSE(met);
  EXPECT_FALSE(failed);
  EXPECT_TRUE(wait.active());
  // The wait is still active, so it is ended before the locals its callbacks refer to go away.
  wait.cancel();
}

}  // namespace
