#pragma once
// The step runner: walks Form1->Steps one step per advance, waiting for
// pauses (RunnerTimer) and page loads (WaitTimer as time-out).
#include <string>

void Advance();
// Any thread: one advance, after everything posted before it.
void PostAdvance();
// The page reported the waiting step done: the runner goes on.
void StepDone();
// Any thread: StepDone, after everything posted before it.
void PostStepDone();
// The browser was lost under the runner: its timers stop, the step it was in
// (a navigation, a pause, an include or a script line still running) is
// remembered, and advances are held until ResumeRunner.
void SuspendRunner();
// A new session is ready: the interrupted step runs again from its start,
// or a held advance goes on. No effect unless suspended.
void ResumeRunner();
void SetTimeout();        // arms WaitTimer with [Browser] Timeout
void RunnerTimerTimer();
void WaitTimerTimer();
// Evaluate include/<name> (template-expanded) in the page and wait. A
// missing or failing file never stops the caller: it is reported as a
// failure on the way, with `place` (the step's "cmd.txt:3") when given.
void IncludeJS(const std::string& name, const std::string& place = "");
void execScript(const std::string& name);
// The file's lines joined with CR LF after each (BOM skipped); "" when unreadable.
std::string ReadTextFile(const std::string& path);
