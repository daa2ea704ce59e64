#pragma once
// log/runs/index.html: the last runs of a home at a glance, newest first,
// each linked to its report. Made anew from the run records at every run's
// end, so it needs no state of its own and mends itself.
#include <cstddef>
#include <string>
#include <vector>

// One run as its record tells it.
struct IndexedRun {
  std::string folder;   // its folder's name under log/runs/
  std::string started;  // as the record writes it
  double duration_s = 0;
  int exit_status = 0;
  int steps_run = 0;
  int failures = 0;
  long long job_id = 0;
  bool has_report = false;  // log/runs/<folder>/report.html exists
};

// The run records in `logDir` (ending in '/'), newest first by their
// names, at most `limit` of them. A record that cannot be read or is not
// a JSON object is passed over.
std::vector<IndexedRun> ReadRunIndex(const std::string& logDir, std::size_t limit = 200);
// The page for `runs`, which lies in log/runs/.
std::string RunIndexHtml(const std::vector<IndexedRun>& runs);
