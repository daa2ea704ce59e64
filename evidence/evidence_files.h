#pragma once
// The files of the evidence in a run's folder. Every text in them is masked
// as the log is (base/log_redaction.h): a secret token's value or typed text
// shows only in the screenshot, where the page itself showed it.
#include <string>
#include <string_view>

#include "base/run_evidence.h"

// failure-<n>.json: place, message, step (when one was under way), url,
// title, console, failed_requests, the names of the screenshot and html
// files ("" when not taken) and missing.
std::string EvidenceJson(const lw::EvidenceEntry& entry);
// The page's HTML as a file a person may open: the page's own scripts,
// plugins and frames must not run again from the run folder, so a policy
// that forbids them leads the document (after its doctype line).
std::string InertSavedPage(std::string_view html);
// Writes `bytes` under a temporary name and renames it into place, so a
// file is whole or absent. Throws std::runtime_error naming the path.
void WriteEvidenceFile(const std::string& path, std::string_view bytes);
