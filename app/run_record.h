#pragma once
// log/run-<start>.json: what a run did, for cron jobs, CI and queues that
// read results rather than log text. Written once, when the host ends.
#include <chrono>
#include <string>
#include <vector>

#include "base/run_evidence.h"
#include "base/run_outcome.h"
#include "base/step_record.h"

struct RunRecord {
  std::chrono::system_clock::time_point started, ended;
  int exit_status = 0;
  int steps_run = 0;
  std::vector<lw::Failure> failures;
  std::vector<std::string> files_written;
  std::vector<lw::ScriptRun> scripts;  // in the order they started
  std::vector<lw::StepEntry> steps;    // in the order they began
  std::vector<lw::EvidenceEntry> evidence;  // in the order the failures came
  std::string folder;                  // log/runs/<name>/, ending in '/'
  std::string home;
  std::string host_name;  // the machine it ran on
  int pid = 0;
  long long job_id = 0;  // the queued job the run was; 0 for a host's own run
};

// This run (or queued job `jobId`) as it stands in the run outcome.
RunRecord CurrentRunRecord(std::chrono::system_clock::time_point started, int exitStatus, const std::string& home,
                           long long jobId = 0);
// "2026-12-16T01:54:32.123+0000": `t` in local time, with milliseconds and
// the offset, as the record writes its times.
std::string RecordTime(std::chrono::system_clock::time_point t);
// The record as JSON text. Every text is masked as the log is, and any byte
// that is not UTF-8 (a path is any bytes) is written as "\xhh"
// (Utf8WithEscapedBytes), so the text is valid UTF-8 for every JSON reader.
std::string RunRecordJson(const RunRecord& record);
// "run-20261216-015432-123.json", from the start in local time; a queued
// job's is "run-20261216-015432-123-job-17.json".
std::string RunRecordFileName(std::chrono::system_clock::time_point started, long long jobId = 0);
// "20261216-015432-123", or "20261216-015432-123-job-17": the run's folder
// under log/runs/, named like its record.
std::string RunFolderName(std::chrono::system_clock::time_point started, long long jobId = 0);
// <home>/log/runs/<RunFolderName>/: where the run keeps its evidence and report.
std::string RunFolderPath(const std::string& home, std::chrono::system_clock::time_point started, long long jobId = 0);
// Into `logDir` (ending in '/'); a failed write is said on standard error.
void WriteRunRecord(const std::string& logDir, const RunRecord& record);
