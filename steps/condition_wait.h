#pragma once
// The waitfor step: polls a script expression in the page until it is
// truthy, so a flow waits for what it needs instead of a guessed pause.
// Window thread only.
#include <functional>
#include <string>

struct Step;

// Time-out of a waitfor step when neither the step nor [Browser] Timeout
// gives one: a condition that never comes must still end the run.
inline constexpr int kWaitForDefaultTimeoutMs = 30000;

// The script evaluated on every poll: "true" when the expression is
// truthy, "false" when not, or the text of what it threw.
std::string WaitForScript(const std::string& expression);

// The step's time-out: its own, else `configuredMs` ([Browser] Timeout),
// else the default.
int WaitForTimeoutMs(const Step& step, int configuredMs);

// Starts waiting for `expression` (the step's text, token tags expanded) on
// behalf of the step at Form1->StepIndex. When it is truthy `met` runs (the
// runner advances); when the time-out passes, or the expression cannot even be
// compiled, the step fails and the script stops there. A new step or a new
// script abandons the wait.
void StartConditionWait(const Step& step, const std::string& expression, int timeoutMs, std::function<void()> met);

// True while a waitfor step has neither held nor failed (also when the
// browser was lost under it): the step is still in progress.
bool ConditionWaitActive();
// Stops polling and forgets the wait (the browser is being replaced; the
// step runs again from its start).
void CancelConditionWait();
