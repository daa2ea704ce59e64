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
#include "base/tokens.h"
#include "base/utf_text.h"
#include "cdp/browser_loss.h"
#include "http/command_endpoint.h"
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
    if (lw::IsSecretName(TokenStore::name_of(line))) continue;
    if (std::find(before.begin(), before.end(), line) == before.end()) out.push_back(line);
  }
  return out;
}

std::vector<std::string> TokenLinesWith(std::vector<std::string> lines, const std::vector<std::string>& extra) {
  for (const std::string& entry : extra) {
    const std::string name = TokenStore::name_of(entry);
    const auto same = std::find_if(lines.begin(), lines.end(),
                                   [&](const std::string& line) { return AsciiEqualNoCase(TokenStore::name_of(line), name); });
    if (same != lines.end()) *same = entry;
    else lines.push_back(entry);
  }
  return lines;
}

JobRunner::JobRunner(Host& host, Ended ended) : m_host(host), m_ended(std::move(ended)) {}

JobRunner::~JobRunner() {
  m_host.on_close = nullptr;
  m_host.on_session_restored = nullptr;
  m_host.run_end.set_handler({});
}

void JobRunner::install() {
  m_host.run_end.set_handler({[this] { finish(); }, [this](lw::ExitStatus kind) { on_failure(kind); },
                              [this] { on_quit(); }});
  m_host.on_close = [this] { on_close(); };
  m_host.on_session_restored = [this] { on_session_restored(); };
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
  close_page();
  WriteLog("Queue: job " + std::to_string(id) +
           " stopped: this host can no longer be sure the job is its own (its lease ran out or went to another "
           "host); no further step runs and nothing is written for it");
  if (m_host.tokens) m_host.tokens->lines() = *m_homeTokens;
  lw::ResetRunOutcome();
  if (m_dropped) m_dropped(id);
}

void JobRunner::begin(const QueuedJob& job) {
  if (m_host.closed || !m_host.tokens) return;  // the worker gives it back
  if (!m_homeTokens) m_homeTokens = m_host.tokens->lines();
  lw::ResetRunOutcome();
  m_job = Running{job.id, std::chrono::system_clock::now()};
  WriteLog("Queue: job " + std::to_string(job.id) + " started (attempt " + std::to_string(job.attempt) + ")");

  TokenStore input;
  input.load_from_text(job.tokens);
  m_host.tokens->lines() = TokenLinesWith(*m_homeTokens, input.lines());

  // Whatever the last job waited for must not advance this one.
  m_host.runner.halt();
  m_host.runner.forget_page();
  forget_job_state();
  // Before the steps are read: the sites they name are registered with the
  // page they run in.
  if (!open_page()) return;
  if (const std::string problem = load_steps(job); !problem.empty()) {
    fail_at_start(problem);
    return;
  }
  m_host.runner.post_advance();
}

bool JobRunner::open_page() {
  try {
    m_page = OpenSeparatePage(m_host.cdp(), m_host.settings.QueueIsolation != "shared");
  } catch (const BrowserLostError& e) {
    WriteLog(std::string("Queue: the job's page waits for the browser's relaunch: ") + e.what());
  } catch (const std::exception& e) {
    // A browser that opens no page would fail every job: this one goes back
    // to the queue unfinished (no outcome), for a host that can run it.
    m_job.reset();
    m_host.runner.halt();
    m_host.runner.load({});
    m_host.run_end.fail(lw::ExitStatus::kBrowserStart, "browser",
                        std::string("the job's page could not be opened: ") + e.what());
    return false;
  }
  return true;
}

void JobRunner::close_page() {
  if (!m_page) return;
  const SeparatePage page = *m_page;
  m_page.reset();
  CloseSeparatePage(m_host.cdp(), page);
}

void JobRunner::forget_job_state() {
  m_host.bridge.globals().clear();
  m_host.bridge.trusted().forget_steps();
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

void JobRunner::on_quit() {
  if (!m_job) {
    WriteLog("Queue: Quit outside a job, ignored");
    return;
  }
  WriteLog("Queue: job " + std::to_string(m_job->id) + " called Quit(): the job ends, the host goes on");
  finish();
}

void JobRunner::on_close() {
  if (m_homeTokens && m_host.tokens) m_host.tokens->lines() = *m_homeTokens;
  close_page();
}

void JobRunner::on_session_restored() {
  if (!m_job) return;
  m_page.reset();  // it went with the lost browser
  open_page();
}

void JobRunner::finish() {
  if (!m_job) return;
  const Running job = *m_job;
  m_job.reset();
  JobOutcome outcome;
  outcome.exit_status = static_cast<int>(lw::WorstFailure());
  outcome.error = lw::Redacted(FirstFailureText());
  std::vector<std::string> after;
  if (m_host.tokens) after = m_host.tokens->lines();
  TokenStore result;
  result.lines() = ResultTokenLines(*m_homeTokens, after);
  outcome.result_tokens = lw::Redacted(result.to_text());

  RunRecord record = CurrentRunRecord(job.started, outcome.exit_status, m_host.home.root);
  record.job_id = job.id;
  WriteRunRecord(m_host.home.log, record);
  WriteLog("Queue: job " + std::to_string(job.id) + " ended, exit status " + std::to_string(outcome.exit_status));

  // A job may end in the middle of its script (Quit): what it was waiting
  // for, its timers and the advances it has posted must not run on. A wait
  // still under way in its page ends when the page is left.
  m_host.runner.halt();
  m_host.runner.load({});
  close_page();
  forget_job_state();
  if (m_host.tokens) m_host.tokens->lines() = *m_homeTokens;
  lw::ResetRunOutcome();
  m_ended(job.id, outcome);
}
