#pragma once
// Where the browser's standard output and error go. They are the browser's
// own chatter (dbus errors, "DevTools listening", GPU warnings) and must
// never reach the host's terminal, where they would drown what the run
// reports.
#include <string>

// log/browser-yyyymmdd.txt under `logDir` with [Browser] SaveLog, else (or
// when that file cannot be opened) /dev/null.
std::string BrowserOutputPath(const std::string& logDir, bool saveLog);
