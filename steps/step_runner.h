#pragma once
// The step runner: walks Form1->Steps one step per WM_APP_ADVANCE, waiting
// for pauses (RunnerTimer) and page loads (WaitTimer as time-out).
#include <string>

void Advance();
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
