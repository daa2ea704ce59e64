#pragma once
// What the host saw of the page when something failed, kept in the run's
// folder (log/runs/<run-id>/) for whoever reads the run after it ended: the
// run record lists it and the report shows it. Process-wide like the run
// outcome (base/run_outcome.h), and reset with it. Any thread.
#include <string>
#include <vector>

namespace lw {

struct EvidenceEntry {
  std::string name;        // "failure-1": the stem of its files in the run folder
  std::string place;       // the failure's place and message, as reported
  std::string message;
  int step = 0;            // the step entry it belongs to (base/step_record.h); 0 for none
  std::string url;         // the page's address and title then; "" when unknown
  std::string title;
  std::string screenshot;  // file names in the run folder; "" when not taken
  std::string html;
  std::vector<std::string> console;          // the page's last console lines, oldest first
  std::vector<std::string> failed_requests;  // "404 https://a/x.js", "net::ERR_... https://b/"
  std::string missing;     // why a part could not be taken ("the page did not answer within 2 s"); "" when none
};

void NoteEvidence(EvidenceEntry entry);
std::vector<EvidenceEntry> Evidence();
void ResetEvidence();

}  // namespace lw
