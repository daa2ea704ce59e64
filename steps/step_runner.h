#pragma once
// The step runner: walks Form1->Steps one step per WM_APP_ADVANCE, waiting
// for pauses (RunnerTimer) and page loads (WaitTimer as time-out).
#include <string>

void Advance();
void SetTimeout();        // arms WaitTimer with [Browser] Timeout
void RunnerTimerTimer();
void WaitTimerTimer();
// Evaluate include/<name> (template-expanded) in the page and wait; errors swallowed.
void IncludeJS(const std::string& name);
void execScript(const std::string& name);
// The file's lines joined with CR LF after each (BOM skipped); "" when unreadable.
std::string ReadTextFile(const std::string& path);
