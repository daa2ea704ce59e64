#pragma once
// log/run-<start>.json: what a run did, for cron jobs, CI and queues that
// read results rather than log text. Written once, when the host ends.
#include <chrono>
#include <string>
#include <vector>

#include "base/run_outcome.h"

struct RunRecord {
  std::chrono::system_clock::time_point started, ended;
  int exit_status = 0;
  int steps_run = 0;
  std::vector<lw::Failure> failures;
  std::vector<std::string> files_written;
  std::vector<lw::ScriptRun> scripts;  // in the order they started
  std::string home;
  int pid = 0;
  long long job_id = 0;  // the queued job the run was; 0 for a host's own run
};

// This run as it stands in the run outcome.
RunRecord CurrentRunRecord(std::chrono::system_clock::time_point started, int exitStatus, const std::string& home);
// The record as JSON text. Every text is masked as the log is, and any byte
// that is not UTF-8 (a path is any bytes) is written as "\xhh"
// (Utf8WithEscapedBytes), so the text is valid UTF-8 for every JSON reader.
std::string RunRecordJson(const RunRecord& record);
// "run-20261216-015432-123.json", from the start in local time; a queued
// job's is "run-20261216-015432-123-job-17.json".
std::string RunRecordFileName(std::chrono::system_clock::time_point started, long long jobId = 0);
// Into `logDir` (ending in '/'); a failed write is said on standard error.
void WriteRunRecord(const std::string& logDir, const RunRecord& record);
