#include "steps/condition_wait.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "app/form.h"
#include "cdp/page_session.h"
#include "base/log.h"
#include "cdp/browser_loss.h"
#include "cdp/waits.h"
#include "cdp/ws_connection.h"
#include "platform/event_loop.h"
#include "steps/cmd_file.h"
#include "steps/run_end.h"

namespace {

using Clock = std::chrono::steady_clock;

// Often enough that a flow does not feel the poll, rarely enough that the
// page hardly notices it (each poll is one evaluation round trip).
constexpr int kPollMs = 50;

class ConditionWait {
 public:
  void start(const Step& step, const std::string& expression, int timeoutMs, std::function<void()> met) {
    m_step = step;
    m_met = std::move(met);
    m_index = Form1->StepIndex;
    m_script = WaitForScript(expression);
    m_timeoutMs = timeoutMs;
    m_deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    m_lastError.clear();
    m_active = true;
    m_poll.set_interval(kPollMs);
    m_poll.set_enabled(false);
    // The first look is at once: a condition that already holds costs no poll.
    if (!poll()) m_poll.set_enabled(true);
  }

  bool active() const { return m_active && still_current(); }

  void cancel() {
    m_active = false;
    m_poll.set_enabled(false);
  }

 private:
  bool still_current() const {
    return Form1 && !Form1->closed && Form1->StepIndex == m_index &&
           m_index < static_cast<int>(Form1->Steps.size()) &&
           Form1->Steps[static_cast<std::size_t>(m_index)] == m_step;
  }

  void tick() {
    if (!still_current() || poll()) m_poll.set_enabled(false);
  }

  // One evaluation; true when the wait is over either way.
  bool poll() {
    std::string answer;
    try {
      // A browser that stops answering must not hold the step (and the
      // window thread) past the step's own time-out.
      // Rounded up, so the poll's own time-out never ends before the deadline.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(m_deadline - Clock::now()).count();
      answer = EvalJS(g_WsConn, StrGSession1, m_script, static_cast<int>(std::max<long long>(left, 1)));
    } catch (const BrowserLostError& e) {
      // Not the step's failure: it stays in progress and runs again once
      // the browser is back.
      WriteLog(std::string("Advance - waitfor interrupted: ") + e.what());
      return true;
    } catch (const ScriptError& e) {
      // Past the deadline this is the poll that got no answer in time. Before
      // it, what escapes the expression's try is a syntax error, which the
      // first poll already meets: no later poll can succeed.
      if (Clock::now() >= m_deadline)
        timed_out();
      else
        fail("waitfor failed: " + e.reason());
      return true;
    } catch (const std::exception& e) {
      fail(std::string("waitfor failed: ") + e.what());
      return true;
    }
    if (answer == "true") {
      m_active = false;
      WriteLog("Advance - waitfor met");
      if (m_met) m_met();
      return true;
    }
    // An empty answer is a document being replaced: look again.
    if (answer != "false" && !answer.empty()) m_lastError = answer;
    if (Clock::now() < m_deadline) return false;
    timed_out();
    return true;
  }

  void timed_out() {
    std::string message = "waitfor timed out after " + std::to_string(m_timeoutMs) + " ms: " + m_step.text;
    if (!m_lastError.empty()) message += " (last error: " + m_lastError + ")";
    fail(message);
  }

  // Like a script line that throws: the runner stops at this step (and,
  // with Quit=1, the run ends in order).
  void fail(const std::string& message) {
    m_active = false;
    WriteLog("Advance - Error " + message);
    EndRunOnFailure(lw::ExitStatus::kStepFailed, m_step.place(), message);
  }

  lw::Timer m_poll{[this] { tick(); }};
  Step m_step;
  int m_index = -1;
  std::string m_script;
  int m_timeoutMs = 0;
  Clock::time_point m_deadline;
  std::string m_lastError;
  bool m_active = false;
  std::function<void()> m_met;
};

ConditionWait& CurrentWait() {
  static ConditionWait wait;
  return wait;
}

}  // namespace

std::string WaitForScript(const std::string& expression) {
  // The line break keeps a trailing // comment of the expression from
  // swallowing the closing brackets.
  return "(() => { try { return !!(" + expression + "\n); } catch (e) { return String(e); } })()";
}

int WaitForTimeoutMs(const Step& step, int configuredMs) {
  if (step.ms > 0) return step.ms;
  return configuredMs > 0 ? configuredMs : kWaitForDefaultTimeoutMs;
}

void StartConditionWait(const Step& step, const std::string& expression, int timeoutMs, std::function<void()> met) {
  CurrentWait().start(step, expression, timeoutMs, std::move(met));
}

bool ConditionWaitActive() { return CurrentWait().active(); }

void CancelConditionWait() { CurrentWait().cancel(); }
