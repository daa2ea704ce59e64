#pragma once
// The pages a run leaves for people at its end: its report.html in its
// folder, and log/runs/index.html made anew. Quick (no flush to disk: a
// power cut may cost a page, never the run's time), and never part of the
// run's outcome: a page that cannot be written is one line on standard
// error. Any thread.
#include <string>

#include "app/run_record.h"

// Writes both for `record` (its run record already in `logDir`, ending in
// '/', so the index lists it). The report's path, or "" when it was not
// written.
std::string WriteRunPages(const std::string& logDir, const RunRecord& record);
