#include "app/job_runner.h"

#include <algorithm>
#include <filesystem>
#include <utility>

#include "app/host.h"
#include "app/run_record.h"
#include "base/log.h"
#include "base/log_redaction.h"
#include "base/relative_path.h"
#include "base/run_outcome.h"
#include "base/utf_text.h"
#include "http/command_endpoint.h"
#include "legacy/tokens.h"
#include "steps/cmd_file.h"
#include "steps/script_files.h"
#include "steps/run_end.h"
#include "steps/step_runner.h"

namespace {

std::string FirstFailureText() {
  const std::vector<lw::Failure> failures = lw::Failures();
  if (failures.empty()) return "";
  const lw::Failure& f = failures.front();
  return f.place.empty() ? f.message : f.place + ": " + f.message;
}

}  // namespace

std::vector<std::string> ResultTokenLines(const std::vector<std::string>& before,
                                          const std::vector<std::string>& after) {
  std::vector<std::string> out;
  for (const std::string& line : after) {
    if (lw::IsSecretName(TokenStore::NameOf(line))) continue;
    if (std::find(before.begin(), before.end(), line) == before.end()) out.push_back(line);
  }
  return out;
}

std::vector<std::string> TokenLinesWith(std::vector<std::string> lines, const std::vector<std::string>& extra) {
  for (const std::string& entry : extra) {
    const std::string name = TokenStore::NameOf(entry);
    const auto same = std::find_if(lines.begin(), lines.end(),
                                   [&](const std::string& line) { return AsciiEqualNoCase(TokenStore::NameOf(line), name); });
    if (same != lines.end()) *same = entry;
    else lines.push_back(entry);
  }
  return lines;
}

JobRunner::JobRunner(Host& host, Ended ended) : m_host(host), m_ended(std::move(ended)) {}

void JobRunner::install() {
  m_host.run_end.set_handler({[this] { finish(); }, [this](lw::ExitStatus kind) { on_failure(kind); }});
  m_host.runner.set_step_gate([this] { return step_allowed(); });
}

void JobRunner::set_lease_check(std::function<bool()> held, Dropped dropped) {
  m_leaseHeld = std::move(held);
  m_dropped = std::move(dropped);
}

bool JobRunner::step_allowed() {
  if (!m_job || !m_leaseHeld || m_leaseHeld()) return true;
  drop(m_job->id);
  return false;
}

void JobRunner::drop(long long id) {
  if (!m_job || m_job->id != id || m_host.runner.in_step()) return;
  m_job.reset();
  m_host.runner.halt();
  m_host.runner.load({});
  WriteLog("Queue: job " + std::to_string(id) +
           " stopped: this host can no longer be sure the job is its own (its lease ran out or went to another "
           "host); no further step runs and nothing is written for it");
  if (m_host.tokens) m_host.tokens->Lines() = *m_homeTokens;
  lw::ResetRunOutcome();
  if (m_dropped) m_dropped(id);
}

void JobRunner::begin(const QueuedJob& job) {
  if (m_host.closed || !m_host.tokens) return;  // the worker gives it back
  if (!m_homeTokens) m_homeTokens = m_host.tokens->Lines();
  lw::ResetRunOutcome();
  m_job = Running{job.id, std::chrono::system_clock::now()};
  WriteLog("Queue: job " + std::to_string(job.id) + " started (attempt " + std::to_string(job.attempt) + ")");

  TokenStore input;
  input.LoadFromText(job.tokens);
  m_host.tokens->Lines() = TokenLinesWith(*m_homeTokens, input.Lines());

  // Whatever the last job waited for must not advance this one.
  m_host.runner.halt();
  if (const std::string problem = load_steps(job); !problem.empty()) {
    fail_at_start(problem);
    return;
  }
  m_host.runner.post_advance();
}

std::string JobRunner::load_steps(const QueuedJob& job) {
  if (!job.cmd_file.empty()) {
    const std::optional<std::string> path =
        CmdValueStaysInHome(job.cmd_file) ? PathInside(m_host.home.root, job.cmd_file) : std::nullopt;
    if (!path) return "the command file must be inside the program folder: " + job.cmd_file;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(*path, ec)) return "command file not found: " + job.cmd_file;
    LoadCmdFile(m_host.script_target(), *path);
    return "";
  }
  if (job.steps.find_first_not_of(" \t\r\n") == std::string::npos)
    return "the job has neither a command file nor steps";
  LoadCmdText(m_host.script_target(), job.steps, "job-" + std::to_string(job.id));
  return "";
}

void JobRunner::fail_at_start(const std::string& message) {
  lw::ReportFailure(lw::ExitStatus::kUsage, "job " + std::to_string(m_job->id), message);
  finish();
}

void JobRunner::on_failure(lw::ExitStatus kind) {
  // Without a browser no job can go on here; another host takes this one
  // (it is given back at the close), and the host ends with the status.
  if (kind >= lw::ExitStatus::kBrowserStart || !m_job) {
    m_host.quit();
    return;
  }
  finish();
}

void JobRunner::finish() {
  if (!m_job) return;
  const Running job = *m_job;
  m_job.reset();
  JobOutcome outcome;
  outcome.exit_status = static_cast<int>(lw::WorstFailure());
  outcome.error = lw::Redacted(FirstFailureText());
  std::vector<std::string> after;
  if (m_host.tokens) after = m_host.tokens->Lines();
  TokenStore result;
  result.Lines() = ResultTokenLines(*m_homeTokens, after);
  outcome.result_tokens = lw::Redacted(result.ToText());

  RunRecord record = CurrentRunRecord(job.started, outcome.exit_status, m_host.home.root);
  record.job_id = job.id;
  WriteRunRecord(m_host.home.log, record);
  WriteLog("Queue: job " + std::to_string(job.id) + " ended, exit status " + std::to_string(outcome.exit_status));

  if (m_host.tokens) m_host.tokens->Lines() = *m_homeTokens;
  lw::ResetRunOutcome();
  m_ended(job.id, outcome);
}
