#pragma once
// Work handed to the window thread. An error that leaves such work is
// reported the way the desktop application object reports it (the log and
// a message box) and the loop goes on: one bad message must not end the host.
#include <functional>

// Window thread: runs `task` now, reporting what escapes it.
void RunReportingErrors(const std::function<void()>& task);
// Any thread: runs `task` on the window thread after everything posted
// before it (first in, first out), reporting what escapes it.
void PostWindowTask(std::function<void()> task);
