#pragma once
// The host's one log routine. Every line replaces the status line; with
// [Browser] SaveLog non-zero it is also appended, time-stamped, to the daily
// file log/yyyymmdd.txt. Safe from any thread; entries never interleave;
// never throws.
#include <cstddef>
#include <string>
#include <string_view>

// [Browser] SaveLog: non-zero appends every line to the daily file. Any
// thread (test fixtures switch it while threads of the previous host may
// still be logging).
void SetSaveLog(int saveLog);
bool SaveLogOn();

void WriteLog(const std::string& msg);

// False when no sink would take a line now (SaveLog=0 and no terminal
// showing the status line): a caller may then skip building a costly one.
bool LogLineWanted();

// Text a page supplies can be any size; the log and the memo keep at most
// this many bytes of it.
constexpr std::size_t kLogExcerptBytes = 4096;
// `text` itself when it fits; else its first kLogExcerptBytes (never cutting
// a UTF-8 character) and "... (<full length> bytes)".
std::string LogExcerpt(std::string_view text);

// Opens (creating when missing, never truncating) the daily log file of
// today's date under `logDir`. False when it cannot be opened; WriteLog then
// only updates the status line.
bool OpenDailyLogFile(const std::string& logDir);
bool DailyLogFileOpen();

// "yyyy/mm/dd hh:nn:ss:zzz" in local time.
std::string LogTimeStamp();

// Where every line is shown as it is logged (the terminal's status line);
// any thread may log while it is called.
// `shown` says whether anyone sees the echo (a terminal); when not, and
// SaveLog=0, LogLineWanted() is false.
using LogEcho = void (*)(const std::string& line);
void SetLogEcho(LogEcho echo, bool shown = true);
