#pragma once
// The host's one log routine. Every line replaces the status line; with
// [Browser] SaveLog non-zero it is also appended, time-stamped, to the daily
// file log/yyyymmdd.txt. Safe from any thread; entries never interleave;
// never throws.
#include <string>

extern int g_SaveLog;  // copy of [Browser] SaveLog; written once at construction

void WriteLog(const std::string& msg);

// Opens (creating when missing, never truncating) the daily log file of
// today's date under `logDir`. False when it cannot be opened; WriteLog then
// only updates the status line.
bool OpenDailyLogFile(const std::string& logDir);

// "yyyy/mm/dd hh:nn:ss:zzz" in local time.
std::string LogTimeStamp();

// The desktop's modal message box on a console: the text goes to standard
// error (nobody waits for a click) and into the log as "MessageBox: " + text.
void ShowMessageBox(const std::string& text);
