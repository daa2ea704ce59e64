#pragma once
// The waitfor step: polls a script expression in the page until it is
// truthy, so a flow waits for what it needs instead of a guessed pause.
// Window thread only.
#include <chrono>
#include <functional>
#include <string>

#include "platform/event_loop.h"
#include "steps/cmd_file.h"

// Time-out of a waitfor step when neither the step nor [Browser] Timeout
// gives one: a condition that never comes must still end the run.
inline constexpr int kWaitForDefaultTimeoutMs = 30000;

// The script evaluated on every poll: "true" when the expression is
// truthy, "false" when not, or the text of what it threw.
std::string WaitForScript(const std::string& expression);

// The step's time-out: its own, else `configuredMs` ([Browser] Timeout),
// else the default.
int WaitForTimeoutMs(const Step& step, int configuredMs);

class Page;

// One waitfor step at a time. Window thread only.
class ConditionWait {
 public:
  // `failed` hears of a wait that failed the step (the run ends there).
  using Failed = std::function<void(const std::string& place, const std::string& message)>;
  // `page` is the owner's and outlives the wait.
  ConditionWait(Page& page, Failed failed);
  ConditionWait(const ConditionWait&) = delete;
  ConditionWait& operator=(const ConditionWait&) = delete;

  // Starts waiting for `expression` (the step's text, token tags expanded)
  // while `still_current` holds (the runner is still at this step). When it
  // is truthy `met` runs (the runner advances); when the time-out passes, or
  // the expression cannot even be compiled, the step fails and the script
  // stops there. A new step or a new script abandons the wait.
  void start(const Step& step, const std::string& expression, int timeoutMs, std::function<bool()> still_current,
             std::function<void()> met);
  // True while the step has neither held nor failed (also when the browser
  // was lost under it): the step is still in progress.
  bool active() const { return active_ && still_current_ && still_current_(); }
  // Stops polling and forgets the wait (the browser is being replaced; the
  // step runs again from its start).
  void cancel();

 private:
  void tick();
  bool poll();  // one evaluation; true when the wait is over either way
  void timed_out();
  void fail(const std::string& message);

  Page& page_;
  Failed failed_;
  lw::Timer poll_;
  Step step_;
  std::string script_;
  int timeout_ms_ = 0;
  std::chrono::steady_clock::time_point deadline_;
  std::string last_error_;
  bool active_ = false;
  std::function<bool()> still_current_;
  std::function<void()> met_;
};
