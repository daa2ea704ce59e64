#pragma once
// report.html: a run as a person reads it after the fact (cron, CI, a
// queued job), in any browser and offline: one file with its styles inline,
// no script, pictures and saved pages linked from beside it in the run's
// folder.
#include <string>

#include "app/run_record.h"

// The page for `record`, whose folder is where it will lie. Every text
// passes through HtmlText (masked, bytes that are not UTF-8 escaped).
std::string RunReportHtml(const RunRecord& record);
