#include "steps/condition_wait.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "cdp/page.h"
#include "base/log.h"
#include "cdp/browser_loss.h"
#include "cdp/script_result.h"
#include "cdp/waits.h"
#include "platform/event_loop.h"
#include "steps/cmd_file.h"

namespace {

using Clock = std::chrono::steady_clock;

// Often enough that a flow does not feel the poll, rarely enough that the
// page hardly notices it (each poll is one evaluation round trip).
constexpr int kPollMs = 50;

}  // namespace

ConditionWait::ConditionWait(Page& page, Failed failed)
    : page_(page), failed_(std::move(failed)), poll_([this] { tick(); }) {}

void ConditionWait::start(const Step& step, const std::string& expression, int timeoutMs,
                          std::function<bool()> still_current, std::function<void()> met) {
  step_ = step;
  still_current_ = std::move(still_current);
  met_ = std::move(met);
  script_ = WaitForScript(expression);
  timeout_ms_ = timeoutMs;
  deadline_ = Clock::now() + std::chrono::milliseconds(timeoutMs);
  last_error_.clear();
  active_ = true;
  poll_.set_interval(kPollMs);
  poll_.set_enabled(false);
  // The first look is at once: a condition that already holds costs no poll.
  if (!poll()) poll_.set_enabled(true);
}

void ConditionWait::cancel() {
  active_ = false;
  poll_.set_enabled(false);
}

void ConditionWait::tick() {
  if (!still_current_() || poll()) poll_.set_enabled(false);
}

bool ConditionWait::poll() {
  std::string answer;
  try {
    // A browser that stops answering must not hold the step (and the
    // window thread) past the step's own time-out.
    // Rounded up, so the poll's own time-out never ends before the deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
    answer = page_.evaluate(script_, static_cast<int>(std::max<long long>(left, 1)));
  } catch (const BrowserLostError& e) {
    // Not the step's failure: it stays in progress and runs again once
    // the browser is back.
    WriteLog(std::string("Advance - waitfor interrupted: ") + e.what());
    return true;
  } catch (const ScriptError& e) {
    // Past the deadline this is the poll that got no answer in time. Before
    // it, what escapes the expression's try is a syntax error, which the
    // first poll already meets: no later poll can succeed.
    if (Clock::now() >= deadline_)
      timed_out();
    else
      fail("waitfor failed: " + e.reason());
    return true;
  } catch (const std::exception& e) {
    fail(std::string("waitfor failed: ") + e.what());
    return true;
  }
  if (answer == "true") {
    active_ = false;
    WriteLog("Advance - waitfor met");
    if (met_) met_();
    return true;
  }
  // An empty answer is a document being replaced: look again.
  if (answer != "false" && !answer.empty()) last_error_ = answer;
  if (Clock::now() < deadline_) return false;
  timed_out();
  return true;
}

void ConditionWait::timed_out() {
  std::string message = "waitfor timed out after " + std::to_string(timeout_ms_) + " ms: " + step_.text;
  if (!last_error_.empty()) message += " (last error: " + last_error_ + ")";
  fail(message);
}

// Like a script line that throws: the runner stops at this step (and,
// with Quit=1, the run ends in order).
void ConditionWait::fail(const std::string& message) {
  active_ = false;
  WriteLog("Advance - Error " + message);
  failed_(step_.place(), message);
}

std::string WaitForScript(const std::string& expression) {
  // The line break keeps a trailing // comment of the expression from
  // swallowing the closing brackets.
  return "(() => { try { return !!(" + expression + "\n); } catch (e) { return String(e); } })()";
}

int WaitForTimeoutMs(const Step& step, int configuredMs) {
  if (step.ms > 0) return step.ms;
  return configuredMs > 0 ? configuredMs : kWaitForDefaultTimeoutMs;
}

