#include "app/job_runner.h"

#include <algorithm>
#include <filesystem>
#include <utility>

#include "app/host.h"
#include "app/junit_report.h"
#include "app/run_pages.h"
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

JobRunner::JobRunner(Host& host, Ended ended) : host_(host), ended_(std::move(ended)) {}

JobRunner::~JobRunner() {
  host_.on_close = nullptr;
  host_.on_session_restored = nullptr;
  host_.run_end.set_handler({});
}

void JobRunner::install() {
  host_.run_end.set_handler({[this] { finish(); }, [this](lw::ExitStatus kind) { on_failure(kind); },
                              [this] { on_quit(); }});
  host_.on_close = [this] { on_close(); };
  host_.on_session_restored = [this] { on_session_restored(); };
  host_.runner.set_step_gate([this] { return step_allowed(); });
}

void JobRunner::set_lease_check(std::function<bool()> held, Dropped dropped) {
  lease_held_ = std::move(held);
  dropped_ = std::move(dropped);
}

bool JobRunner::step_allowed() {
  if (!job_ || !lease_held_ || lease_held_()) return true;
  drop(job_->id);
  return false;
}

void JobRunner::drop(long long id) {
  if (!job_ || job_->id != id || host_.runner.in_step()) return;
  job_.reset();
  host_.runner.halt();
  host_.runner.load({});
  close_page();
  WriteLog("Queue: job " + std::to_string(id) +
           " stopped: this host can no longer be sure the job is its own (its lease ran out or went to another "
           "host); no further step runs and nothing is written for it");
  if (host_.tokens) host_.tokens->lines() = *home_tokens_;
  lw::ResetRunOutcome();
  restore_evidence_folder();
  if (dropped_) dropped_(id);
}

void JobRunner::begin(const QueuedJob& job) {
  if (host_.closed || !host_.tokens) return;  // the worker gives it back
  if (!home_tokens_) home_tokens_ = host_.tokens->lines();
  lw::ResetRunOutcome();
  job_ = Running{job.id, std::chrono::system_clock::now()};
  if (!host_evidence_) host_evidence_ = host_.evidence.folder();
  host_.evidence.set_folder({RunFolderPath(host_.home.root, job_->started, job.id)});
  // The console tail is the page's, and this job's page is its own.
  host_.cdp().console_tail().clear();
  WriteLog("Queue: job " + std::to_string(job.id) + " started (attempt " + std::to_string(job.attempt) + ")");

  TokenStore input;
  input.load_from_text(job.tokens);
  host_.tokens->lines() = TokenLinesWith(*home_tokens_, input.lines());

  // Whatever the last job waited for must not advance this one.
  host_.runner.halt();
  host_.runner.forget_page();
  forget_job_state();
  // Before the steps are read: the sites they name are registered with the
  // page they run in.
  if (!open_page()) return;
  if (const std::string problem = load_steps(job); !problem.empty()) {
    fail_at_start(problem);
    return;
  }
  host_.runner.post_advance();
}

bool JobRunner::open_page() {
  try {
    page_ = OpenSeparatePage(host_.cdp(), host_.settings.QueueIsolation != "shared");
  } catch (const BrowserLostError& e) {
    WriteLog(std::string("Queue: the job's page waits for the browser's relaunch: ") + e.what());
  } catch (const std::exception& e) {
    // A browser that opens no page would fail every job: this one goes back
    // to the queue unfinished (no outcome), for a host that can run it.
    job_.reset();
    host_.runner.halt();
    host_.runner.load({});
    host_.run_end.fail(lw::ExitStatus::kBrowserStart, "browser",
                        std::string("the job's page could not be opened: ") + e.what());
    return false;
  }
  return true;
}

void JobRunner::close_page() {
  if (!page_) return;
  const SeparatePage page = *page_;
  page_.reset();
  CloseSeparatePage(host_.cdp(), page);
}

void JobRunner::forget_job_state() {
  host_.bridge.globals().clear();
  host_.bridge.trusted().forget_steps();
}

void JobRunner::restore_evidence_folder() {
  if (host_evidence_) host_.evidence.set_folder(*std::exchange(host_evidence_, std::nullopt));
}

std::string JobRunner::load_steps(const QueuedJob& job) {
  if (!job.cmd_file.empty()) {
    const std::optional<std::string> path =
        CmdValueStaysInHome(job.cmd_file) ? PathInside(host_.home.root, job.cmd_file) : std::nullopt;
    if (!path) return "the command file must be inside the program folder: " + job.cmd_file;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(*path, ec)) return "command file not found: " + job.cmd_file;
    LoadCmdFile(host_.script_target(), *path);
    return "";
  }
  if (job.steps.find_first_not_of(" \t\r\n") == std::string::npos)
    return "the job has neither a command file nor steps";
  LoadCmdText(host_.script_target(), job.steps, "job-" + std::to_string(job.id));
  return "";
}

void JobRunner::fail_at_start(const std::string& message) {
  lw::ReportFailure(lw::ExitStatus::kUsage, "job " + std::to_string(job_->id), message);
  finish();
}

void JobRunner::on_failure(lw::ExitStatus kind) {
  // Without a browser no job can go on here; another host takes this one
  // (it is given back at the close), and the host ends with the status.
  if (kind >= lw::ExitStatus::kBrowserStart || !job_) {
    host_.quit();
    return;
  }
  finish();
}

void JobRunner::on_quit() {
  if (!job_) {
    WriteLog("Queue: Quit outside a job, ignored");
    return;
  }
  WriteLog("Queue: job " + std::to_string(job_->id) + " called Quit(): the job ends, the host goes on");
  finish();
}

void JobRunner::on_close() {
  if (home_tokens_ && host_.tokens) host_.tokens->lines() = *home_tokens_;
  close_page();
}

void JobRunner::on_session_restored() {
  if (!job_) return;
  page_.reset();  // it went with the lost browser
  open_page();
}

void JobRunner::finish() {
  if (!job_) return;
  const Running job = *job_;
  job_.reset();
  // Before the record lists it and the job's page closes.
  host_.evidence.take_queued();
  JobOutcome outcome;
  outcome.exit_status = static_cast<int>(lw::WorstFailure());
  outcome.error = lw::Redacted(FirstFailureText());
  std::vector<std::string> after;
  if (host_.tokens) after = host_.tokens->lines();
  TokenStore result;
  result.lines() = ResultTokenLines(*home_tokens_, after);
  outcome.result_tokens = lw::Redacted(result.to_text());

  // Quit from page script ends the job inside its step; a close cuts it short.
  lw::EndStepEntry(host_.closed ? lw::StepOutcome::kInterrupted : lw::StepOutcome::kOk);
  const RunRecord record = CurrentRunRecord(job.started, outcome.exit_status, host_.home.root, job.id);
  if (const std::string problem = WriteJUnit(record); !problem.empty())
    WriteLog("Queue: job " + std::to_string(job.id) + ": junit.xml not written: " + problem);
  WriteRunRecord(host_.home.log, record);
  outcome.report = WriteRunPages(host_.home.log, record);
  WriteLog("Queue: job " + std::to_string(job.id) + " ended, exit status " + std::to_string(outcome.exit_status));

  // A job may end in the middle of its script (Quit): what it was waiting
  // for, its timers and the advances it has posted must not run on. A wait
  // still under way in its page ends when the page is left.
  host_.runner.halt();
  host_.runner.load({});
  close_page();
  forget_job_state();
  if (host_.tokens) host_.tokens->lines() = *home_tokens_;
  lw::ResetRunOutcome();
  restore_evidence_folder();
  ended_(job.id, outcome);
}
