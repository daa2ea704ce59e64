#include "steps/step_runner.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>

#include "base/json_text.h"
#include "base/log.h"
#include "base/text_file.h"
#include "base/tokens.h"
#include "base/utf_text.h"
#include "base/run_outcome.h"
#include "cdp/browser_loss.h"
#include "cdp/cdp_connection.h"
#include "cdp/page.h"
#include "cdp/script_result.h"
#include "cdp/waits.h"
#include "platform/console.h"
#include "platform/window_task.h"
#include "base/relative_path.h"

namespace {

constexpr const char* kDocumentStatusScript =
    "(performance.getEntriesByType('navigation')[0] || {}).responseStatus || 0";

struct InStep {
  explicit InStep(bool& flag) : flag_(flag) { flag_ = true; }
  ~InStep() { flag_ = false; }
  bool& flag_;
};

std::string NavigateErrorText(const CdpMessage& response) {
  if (!response.json || !response.json->is_object()) return "";
  const Json& msg = *response.json;
  if (const auto error = msg.find("error"); error != msg.end() && error->is_object())
    return MemberText(*error, "message");
  const auto result = msg.find("result");
  return result != msg.end() && result->is_object() ? MemberText(*result, "errorText") : "";
}

int LoadedDocumentStatus(Page& page) {
  try {
    return StrToIntDef(page.evaluate(kDocumentStatusScript), 0);
  } catch (...) {
    return 0;  // a page that cannot answer has shown its trouble elsewhere
  }
}

// A tag that names no token becomes the empty text, as it always did; a
// mistyped name would otherwise go unseen.
void WarnUnknownToken(const std::string& place, std::string_view name) {
  lw::ReportWarning(place, "unknown token " + std::string(name) + " (empty text used)");
}

// Both entry points read a file from the include folder and evaluate it.
// The name may come from page script, so it must stay inside that folder.
// A missing or failing file is a failure on the way, never a stop: an
// include step always advances. Returns why it failed ("" when it did not).
std::string EvaluateIncludeFile(Page& page, const HomePaths& home, const TokenStore* tokens, const std::string& name,
                                const std::string& place) {
  if (name.empty()) return "";
  const auto failed = [&](const std::string& what) {
    lw::ReportFailure(lw::ExitStatus::kRunHadFailures, place, what);
    return what;
  };
  const std::optional<std::string> path = PathInside(home.include, name);
  if (!path) {
    WriteLog("IncludeJS: refused, outside the include folder: " + name);
    return failed("include refused, outside the include folder: " + name);
  }
  const std::string shown = "include/" + name;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(*path, ec)) return failed("include not found: " + shown);
  try {
    const std::string text = ReadTextFile(*path);
    const std::string script = ExpandTemplateWith(tokens, text, [&](std::string_view tag, std::size_t at) {
      const auto line = std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n') + 1;
      WarnUnknownToken(shown + ":" + std::to_string(line), tag);
    });
    page.evaluate(script);
  } catch (const BrowserLostError&) {
    throw;  // the step did not run; it must not advance as if it had
  } catch (const ScriptError& e) {
    return failed("include failed: " + shown + ": " + e.reason());
  } catch (const std::exception& e) {
    return failed("include failed: " + shown + ": " + e.what());
  }
  return "";
}

}  // namespace

StepRunner::StepRunner(StepRunnerHooks hooks, const HomePaths& home, Page& page)
    : hooks_(std::move(hooks)),
      home_(home),
      page_(page),
      pause_timer_([this] { on_pause_timer(); }),
      load_timer_([this] { on_load_timer(); }),
      condition_wait_(page, [this](const std::string& place, const std::string& message) {
        fail_step(place, message);
      }) {}

// Work posted for one script is dropped once another has taken its place.
void StepRunner::post(void (StepRunner::*work)()) {
  PostWindowTask([alive = std::weak_ptr<StepRunner*>(self_), work, generation = script_generation_.load()] {
    if (const auto runner = alive.lock(); runner && (*runner)->script_generation_ == generation)
      ((*runner)->*work)();
  });
}

void StepRunner::fail_step(const std::string& place, const std::string& message) {
  stopped_ = true;
  hooks_.step_failed(place, message);
  end_step_entry(lw::StepOutcome::kFailed);
}

void StepRunner::end_step_entry(lw::StepOutcome outcome) {
  // A step cut short (a lost browser, a replacement) has no page of its own
  // to show, and the page may be going: only a step that ran its course is told.
  const bool ranItsCourse = outcome == lw::StepOutcome::kOk || outcome == lw::StepOutcome::kFailed;
  if (lw::EndStepEntry(outcome) && ranItsCourse && hooks_.step_ended) hooks_.step_ended();
}

void StepRunner::skip_rest_of_script() {
  if (!script_under_way()) return;
  if (step_in_progress()) end_step_entry(lw::StepOutcome::kSkipped);
  for (std::size_t i = static_cast<std::size_t>(index_ + 1); i < steps_.size(); ++i) {
    const Step& step = steps_[i];
    lw::AddSkippedStepEntry(step.file, step.line, StepKindName(step), StepWrittenText(step));
  }
}

std::string StepRunner::place_of(int index) const {
  const std::string place = steps_[static_cast<std::size_t>(index)].place();
  return place.empty() ? "step " + std::to_string(index + 1) : place;
}

bool StepRunner::step_in_progress() const {
  return in_step_ || waiting_for_load_ || pause_timer_.enabled() || condition_wait_.active() || rerun_step_;
}

bool StepRunner::script_under_way() const {
  const int count = static_cast<int>(steps_.size());
  if (stopped_ || index_ >= count) return false;
  return index_ + 1 < count || step_in_progress();
}

std::string StepRunner::stop_place(bool& during) const {
  const int count = static_cast<int>(steps_.size());
  during = index_ + 1 >= count;
  if (during) return index_ >= 0 && index_ < count ? place_of(index_) : "";
  return place_of(index_ + 1);
}

void StepRunner::load(std::vector<Step> steps) {
  skip_rest_of_script();
  ++script_generation_;
  stopped_ = false;
  steps_ = std::move(steps);
  index_ = -1;
  next_dialog_.reset();  // chosen by the script this one replaces
  rerun_pending_ = rerun_started_ = false;
}

void StepRunner::run_navigate(const std::string& url, const std::string& place) {
  WriteLog("Advance - URL=" + url);
  last_url_ = url;
  waiting_for_load_ = true;
  navigation_ = NavigationUnderWay{page_.navigate(url), place, url};
  arm_load_timeout();
  arm_load_limit();
}

void StepRunner::check_finished_navigation() {
  if (!navigation_) return;
  const NavigationUnderWay nav = std::move(*navigation_);
  navigation_.reset();
  const std::optional<CdpMessage> response = page_.take_reply(nav.id);
  const std::string error = response ? NavigateErrorText(*response) : "";
  if (!error.empty()) {
    lw::ReportFailure(lw::ExitStatus::kRunHadFailures, nav.place, "navigation failed: " + error + ": " + nav.url);
    return;
  }
  const int status = LoadedDocumentStatus(page_);
  if (status >= 400)
    lw::ReportFailure(lw::ExitStatus::kRunHadFailures, nav.place,
                      "navigation failed: HTTP status " + std::to_string(status) + ": " + nav.url);
}

void StepRunner::run_sleep(int ms) {
  WriteLog("Advance - sleep=" + std::to_string(ms));
  // The timer never fires for an interval of 0 (and a negative one means
  // nothing), so such a pause would stop the script for good: go on at once.
  if (ms <= 0) {
    post_advance();
    return;
  }
  pause_timer_.set_interval(ms);
  pause_timer_.set_enabled(true);
}

void StepRunner::run_include(const std::string& name, const std::string& place) {
  WriteLog("Advance - include=" + name);
  const unsigned generation = script_generation_;
  IncludeJS(page_, home_, hooks_.tokens(), name, place);
  // Replaced while it ran: the script that took its place has its own advance.
  if (script_generation_ != generation) return;
  arm_load_timeout();
  post_advance();
}

void StepRunner::run_call_js(const std::string& script) {
  WriteLog("Advance - CallJS=" + script);
  const unsigned generation = script_generation_;
  page_.evaluate(script);
  if (script_generation_ != generation) return;
  arm_load_timeout();
  post_advance();
}

void StepRunner::run_wait_for(const Step& step, const std::string& expression) {
  const int timeout = WaitForTimeoutMs(step, hooks_.load_timeout_ms());
  WriteLog("Advance - waitfor=" + std::to_string(timeout) + " " + expression);
  if (expression.empty()) {
    WriteLog("Advance - Error waitfor needs an expression");
    fail_step(step.place(), "waitfor needs an expression");
    return;
  }
  const int index = index_;
  condition_wait_.start(
      step, expression, timeout,
      [this, index, generation = script_generation_.load()] {
        return !hooks_.host_closed() && index_ == index && script_generation_ == generation;
      },
      [this] { post_advance(); });
}

// "accept [TEXT]" or "dismiss". The text is what the next prompt returns.
void StepRunner::run_dialog(const std::string& argument, const std::string& place) {
  const std::size_t sep = argument.find_first_of(" \t");
  const std::string verb = AsciiLower(argument.substr(0, sep));
  const std::string_view text = sep == std::string::npos ? std::string_view() : TrimControl(std::string_view(argument).substr(sep + 1));
  if (verb == "accept") {
    next_dialog_ = DialogAnswer{true, text.empty() ? std::nullopt : std::optional<std::string>(text)};
  } else if (verb == "dismiss" && text.empty()) {
    next_dialog_ = DialogAnswer{false, std::nullopt};
  } else {
    WriteLog("Advance - Error dialog needs accept [TEXT] or dismiss: " + argument);
    fail_step(place, "dialog needs accept [TEXT] or dismiss: " + argument);
    return;
  }
  // The text may be a password typed into a prompt: its length only.
  WriteLog("Advance - dialog=" + verb +
           (text.empty() ? std::string() : " (prompt text of " + std::to_string(Utf16Length(text)) + " characters)"));
  post_advance();
}

void StepRunner::on_dialog(const JavaScriptDialog& dialog) {
  DialogAnswer answer;
  if (next_dialog_) {
    answer = *std::exchange(next_dialog_, std::nullopt);
  } else {
    // An alert or a leave-page question has only one way on.
    const bool onlyOk = dialog.type == "alert" || dialog.type == "beforeunload";
    answer.accept = onlyOk || (hooks_.accept_dialogs && hooks_.accept_dialogs());
  }
  const bool inScript = index_ >= 0 && index_ < static_cast<int>(steps_.size());
  const std::string place = inScript ? steps_[static_cast<std::size_t>(index_)].place() : "";
  WriteLog("dialog " + dialog.type + " \"" + LogExcerpt(dialog.message) + "\" (" +
           (place.empty() ? std::string("no step") : place) + "): " + (answer.accept ? "accepted" : "dismissed"));
  page_.answer_dialog(answer.accept, answer.prompt_text.value_or(dialog.default_prompt));
}

void StepRunner::run_step(const Step& step) {
  const std::string text(TrimControl(ExpandTemplateWith(
      hooks_.tokens(), step.text, [&](std::string_view tag, std::size_t) { WarnUnknownToken(step.place(), tag); })));
  switch (step.kind) {
    case StepNavigate:
      // A literal address was trusted when its file was loaded.
      if (text != step.text && hooks_.navigating) hooks_.navigating(text);
      run_navigate(text, step.place());
      break;
    case StepSleep: run_sleep(step.ms); break;
    case StepInclude: run_include(text, step.place()); break;
    case StepCallJS: run_call_js(text); break;
    case StepWaitFor: run_wait_for(step, text); break;
    case StepDialog: run_dialog(text, step.place()); break;
    default: break;
  }
}

void StepRunner::advance() {
  // What the last step printed shows before the next step, which may block.
  lw::Console::instance().flush();
  std::string place;
  if (suspended_) {
    advance_held_ = true;
    return;
  }
  // Looking at the last navigation and running the step may pump the loop,
  // and a request served meanwhile may replace the script.
  const unsigned generation = script_generation_;
  try {
    if (!page_.attached()) {
      WriteLog("Advance - no CDP session");
      return;
    }
    if (waiting_for_load_) return;
    check_finished_navigation();
    if (script_generation_ != generation) return;
    reopening_ = false;
    if (!reopen_url_.empty()) {
      reopen_lost_page();
      return;
    }
    settle_rerun();
    // The step before has come to its end: its page has loaded and been looked at.
    end_step_entry(lw::StepOutcome::kOk);
    if (index_ + 1 < static_cast<int>(steps_.size()) && step_gate_ && !step_gate_()) return;
    ++index_;
    if (index_ >= static_cast<int>(steps_.size())) {
      lw::Console::instance().set_step("");
      hooks_.end_of_script();
      return;
    }
    WriteLog("Advance - IN");
    // A copy: a wait inside the step may load another script over steps_.
    const Step step = steps_[static_cast<std::size_t>(index_)];
    place = step.place();
    if (rerun_pending_) rerun_started_ = true;
    else attempt_mark_ = lw::FailureMark();
    lw::CountStepRun();
    lw::BeginStepEntry(step.file, step.line, StepKindName(step), StepWrittenText(step));
    lw::Console::instance().set_step(StepStatusText(step, index_, static_cast<int>(steps_.size())));
    {
      InStep inStep(in_step_);
      run_step(step);
    }
    WriteLog("Advance - OUT");
  } catch (const BrowserLostError& e) {
    // Not the step's failure: it runs again in the new session, or not at
    // all when the host itself closed the browser.
    WriteLog(std::string("Advance - interrupted: ") + e.what());
  } catch (const ScriptError& e) {
    WriteLog(std::string("Advance - Error ") + e.what());
    fail_replaceable(generation, place, "script line failed: " + e.reason());
  } catch (const std::exception& e) {
    WriteLog(std::string("Advance - Error ") + e.what());
    fail_replaceable(generation, place, std::string("step failed: ") + e.what());
  }
}

// A step of a script replaced while it ran ends with the script: most
// often the new script's first navigation is what cut its evaluation
// short, and its successor must not stop for it.
void StepRunner::fail_replaceable(unsigned generation, const std::string& place, const std::string& message) {
  if (script_generation_ == generation) {
    fail_step(place, message);
    return;
  }
  WriteLog("Advance - " + place + " ended after its script was replaced: " + message);
}

void StepRunner::reopen_lost_page() {
  const std::string url = std::exchange(reopen_url_, "");
  const std::size_t next = static_cast<std::size_t>(index_ + 1);
  const std::string place = next < steps_.size() ? steps_[next].place() : "";
  WriteLog("Advance - reopening " + url + " before step " + std::to_string(index_ + 2) + " runs again");
  reopening_ = true;
  run_navigate(url, place);
}

// Called as the runner moves past the step at index_, once a navigation's
// outcome has been looked at.
void StepRunner::settle_rerun() {
  if (!rerun_started_) return;
  rerun_pending_ = rerun_started_ = false;
  // The run in the new browser failed too: nothing of the first is taken back.
  if (lw::Failures().size() != failures_at_rerun_ || index_ < 0 || index_ >= static_cast<int>(steps_.size())) return;
  const std::string place = steps_[static_cast<std::size_t>(index_)].place();
  const std::string step = place.empty() ? "step " + std::to_string(index_ + 1) : place;
  for (const lw::Failure& f :
       lw::WithdrawFailures(attempt_mark_, rerun_mark_, step + " ran again after the browser was relaunched"))
    WriteLog("Advance - step " + std::to_string(index_ + 1) + " ran again; withdrawn: " +
             (f.place.empty() ? f.message : f.place + ": " + f.message));
}

void StepRunner::post_advance() { post(&StepRunner::advance); }

void StepRunner::step_done() {
  WriteLog("WndProc:WM_APP_STEP_DONE");
  waiting_for_load_ = false;
  advance();
}

void StepRunner::post_step_done() { post(&StepRunner::step_done); }

void StepRunner::finish_step() {
  waiting_for_load_ = false;
  if (load_timer_.enabled()) load_timer_.set_enabled(false);
  post_advance();
}

void StepRunner::halt() {
  ++script_generation_;
  condition_wait_.cancel();
  waiting_for_load_ = false;
  load_timer_.set_enabled(false);
  pause_timer_.set_enabled(false);
}

void StepRunner::forget_page() {
  navigation_.reset();
  last_url_.clear();
  reopen_url_.clear();
  reopening_ = false;
}

void StepRunner::suspend() {
  if (reopening_ && waiting_for_load_) {
    // Lost again while reopening: the reopening itself is what runs again.
    reopen_url_ = last_url_;
    reopening_ = false;
  } else {
    rerun_step_ = rerun_step_ || in_step_ || waiting_for_load_ || pause_timer_.enabled() || condition_wait_.active();
    if (rerun_step_) end_step_entry(lw::StepOutcome::kInterrupted);
  }
  condition_wait_.cancel();
  suspended_ = true;
  waiting_for_load_ = false;
  pause_timer_.set_enabled(false);
  load_timer_.set_enabled(false);
}

void StepRunner::resume() {
  if (!suspended_) return;
  suspended_ = false;
  const bool rerun = rerun_step_;
  const bool held = advance_held_;
  rerun_step_ = advance_held_ = false;
  if (rerun && index_ >= 0 && index_ < static_cast<int>(steps_.size())) {
    WriteLog("Advance - step " + std::to_string(index_ + 1) + " runs again");
    if (steps_[static_cast<std::size_t>(index_)].kind != StepNavigate && !last_url_.empty()) reopen_url_ = last_url_;
    --index_;
    rerun_pending_ = true;
    rerun_started_ = false;
    rerun_mark_ = lw::FailureMark();
    failures_at_rerun_ = lw::Failures().size();
  } else if (rerun_pending_ && !rerun_started_) {
    // Lost again before the step got to run again (while its page was
    // reopened): what that loss met belongs to the cut-short run as well.
    rerun_mark_ = lw::FailureMark();
    failures_at_rerun_ = lw::Failures().size();
  }
  // One advance, however many were held: two would run two steps at once.
  if (rerun || held || !reopen_url_.empty()) post_advance();
}

void StepRunner::arm_load_timeout() {
  try {
    const int timeout = hooks_.load_timeout_ms();
    WriteLog("SetTimeout:" + std::to_string(timeout));
    if (timeout < 1) return;
    // lw::Timer keeps a running countdown when interval and state are
    // unchanged, so a wait armed earlier still counts from its arming.
    load_timer_.set_interval(timeout);
    load_timer_.set_enabled(true);
  } catch (...) {
    // The step has already started: without its time-out it still ends on
    // its page's load (or the load limit), which is better than stopping here.
  }
}

// Without a Timeout, a page that never finishes loading would hold the run
// (and an unattended host) for good.
void StepRunner::arm_load_limit() {
  load_limited_ = false;
  if (hooks_.load_timeout_ms() >= 1 || !hooks_.load_limit_ms) return;
  const int limit = hooks_.load_limit_ms();
  if (limit < 1) return;
  // Restarted: a countdown left from an earlier page must not cut this one short.
  load_timer_.set_enabled(false);
  load_timer_.set_interval(limit);
  load_timer_.set_enabled(true);
  load_limited_ = true;
}

void StepRunner::fail_unfinished_load() {
  WriteLog("WaitTimer: load limit → StopLoad");
  hooks_.stop_loading();
  const NavigationUnderWay nav = navigation_.value_or(NavigationUnderWay{});
  navigation_.reset();
  const std::string message = "navigation failed: the page did not finish loading within " +
                              std::to_string(hooks_.load_limit_ms()) + " ms: " + nav.url;
  WriteLog("Advance - Error " + message);
  fail_step(nav.place, message);
}

void StepRunner::on_pause_timer() {
  try {
    WriteLog("RunnerTimerTimer");
    pause_timer_.set_enabled(false);
    post_advance();
  } catch (const std::exception& e) {
    WriteLog(std::string("RunnerTimerTimer - Error ") + e.what());
  }
}

void StepRunner::on_load_timer() {
  try {
    WriteLog("WaitTimerTimer");
    load_timer_.set_enabled(false);
    const bool limited = std::exchange(load_limited_, false);
    if (!waiting_for_load_) return;  // left over from an include or script step
    waiting_for_load_ = false;
    if (limited) {
      fail_unfinished_load();
      return;
    }
    WriteLog("WaitTimer: timeout → StopLoad");
    hooks_.stop_loading();
    post_advance();
  } catch (const std::exception& e) {
    WriteLog(std::string("WaitTimerTimer - Error ") + e.what());
  }
}

std::string IncludeJS(Page& page, const HomePaths& home, const TokenStore* tokens, const std::string& name,
                      const std::string& place) {
  WriteLog("IncludeJS " + name);
  return EvaluateIncludeFile(page, home, tokens, name, place);
}

void RunInclude(Page& page, const HomePaths& home, const TokenStore* tokens, const std::string& name) {
  WriteLog("execScript " + name);
  // Named after the call: a page's call has no line of a command file.
  const std::string failure = EvaluateIncludeFile(page, home, tokens, name, "execScript");
  if (!failure.empty()) throw lw::ReportedFailure(failure);
}

std::string ReadTextFile(const std::string& path) {
  try {
    const std::string content = ReadFileBytes(path);
    std::string_view bytes = content;
    if (bytes.substr(0, kUtf8Bom.size()) == kUtf8Bom) bytes.remove_prefix(kUtf8Bom.size());
    // Invalid bytes are replaced: the browser drops a socket whose text
    // frames are not UTF-8.
    std::string joined;
    joined.reserve(bytes.size() + 64);
    for (const std::string& line : SplitLines(ValidUtf8(bytes))) {
      joined += line;
      joined += "\r\n";
    }
    return joined;
  } catch (...) {
    return {};  // callers look for the file first; an unreadable one reads as empty
  }
}
