#pragma once
// The step runner: walks the script one step per advance, waiting for
// pauses (the pause timer) and page loads (the load timer as time-out).
// Window thread only, except the post_* methods.
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/home_paths.h"
#include "cdp/page.h"
#include "base/step_record.h"
#include "platform/event_loop.h"
#include "steps/cmd_file.h"
#include "steps/condition_wait.h"

class TokenStore;

// What the runner needs from the host around it, asked when needed so a
// setting changed after construction is seen.
struct StepRunnerHooks {
  std::function<int()> load_timeout_ms;  // [Browser] Timeout; < 1 = none
  std::function<void()> end_of_script;   // the last step has run
  // A step failed: the script stops there (the run ends with kStepFailed).
  std::function<void(const std::string& place, const std::string& message)> step_failed;
  std::function<void()> stop_loading;    // the load time-out passed
  std::function<bool()> host_closed;     // the host is closing: no step goes on
  std::function<const TokenStore*()> tokens;  // what <#name> tags expand to; null once released
  // A navigation step whose address is built from tokens is about to open
  // `url`: its site is known only now.
  std::function<void(const std::string& url)> navigating;
  // Longest wait of a navigation step for its load when load_timeout_ms
  // gives none; reaching it fails the step. < 1 (or unset) = none.
  std::function<int()> load_limit_ms;
  // [Browser] Dialogs=accept: a confirm or prompt is accepted, not dismissed.
  std::function<bool()> accept_dialogs;
  // A step's entry in the run's record (base/step_record.h) has just ended
  // ok or failed (not when a loss or a replacement cut it short). Optional.
  std::function<void()> step_ended;
};

class StepRunner {
 public:
  // `home` and `page` are the owner's and outlive the runner.
  StepRunner(StepRunnerHooks hooks, const HomePaths& home, Page& page);
  StepRunner(const StepRunner&) = delete;
  StepRunner& operator=(const StepRunner&) = delete;

  // Runs the next step, unless one is waiting for its page.
  void advance();
  // Any thread: one advance, after everything posted before it.
  void post_advance();
  // The page reported the waiting step done: the runner goes on.
  void step_done();
  // Any thread: step_done, after everything posted before it.
  void post_step_done();
  // The page reported the step done or failed, whatever the runner waited
  // for: the load wait ends and the runner goes on.
  void finish_step();
  // A new script replaces the running one: whatever the old one waited for
  // (a page load, a pause), an advance it posted and a script line of it
  // still being evaluated must not advance the new one.
  void halt();
  // The next script runs on a page of its own: nothing of the page the
  // runner knew carries over (a navigation still to be looked at, the
  // address a relaunch would reopen before a repeated step).
  void forget_page();

  // A dialog opened in the page: answered at once (alert and beforeunload
  // accepted, confirm and prompt as [Browser] Dialogs says, unless a dialog
  // step chose the answer), and logged with the step it came from.
  void on_dialog(const JavaScriptDialog& dialog);

  // The browser was lost under the runner: its timers stop, the step it was
  // in (a navigation, a pause, an include or a script line still running) is
  // remembered, and advances are held until resume.
  void suspend();
  // A new session is ready: the interrupted step runs again from its start,
  // or a held advance goes on. No effect unless suspended.
  void resume();

  // Asked before each step is run, once the last one has ended: false holds
  // the script there (the owner of the gate then decides what follows).
  // Empty: every step runs. A host that runs other people's work checks
  // there that the work is still its own.
  void set_step_gate(std::function<bool()> gate) { step_gate_ = std::move(gate); }
  // True while advance is inside a step (it may wait there, pumping the loop).
  bool in_step() const { return in_step_; }
  // True while the script has a step still to run or one under way, and has
  // not stopped on a failed step: replacing it now loses work.
  bool script_under_way() const;
  // Where a replacement now stops the script: the first step that has not
  // started ("cmd.txt:5"), or, when only the last step is left and still
  // under way, that step (`during` set). Only while script_under_way().
  std::string stop_place(bool& during) const;

  // Replaces the script; the next advance runs its first step. What the old
  // one had still to run is recorded as skipped.
  void load(std::vector<Step> steps);
  // Forgets the script but keeps the position (a command file that could not be read).
  void clear_steps() {
    skip_rest_of_script();
    ++script_generation_;
    steps_.clear();
  }
  const std::vector<Step>& steps() const { return steps_; }
  int index() const { return index_; }
  const HomePaths& home() const { return home_; }
  Page& page() { return page_; }
  void set_index_for_testing(int index) { index_ = index; }
  bool waiting_for_load() const { return waiting_for_load_; }
  void set_waiting_for_load_for_testing(bool waiting) { waiting_for_load_ = waiting; }
  lw::Timer& pause_timer_for_testing() { return pause_timer_; }
  lw::Timer& load_timer_for_testing() { return load_timer_; }

 private:
  // A navigation step's request, looked at once its page has loaded (or the
  // wait has ended): the browser reports a refused or unknown host only in
  // the answer to Page.navigate, and an HTTP error status not at all.
  // What a dialog step chose for the next dialog.
  struct DialogAnswer {
    bool accept = false;
    std::optional<std::string> prompt_text;  // none: the prompt's own default
  };

  struct NavigationUnderWay {
    int id = 0;
    std::string place;
    std::string url;
  };

  void run_step(const Step& step);
  // The record of the step under way ends with `outcome`.
  void end_step_entry(lw::StepOutcome outcome);
  // What a replacement keeps from running: the step under way and the rest.
  void skip_rest_of_script();
  // A step of this script failed: it stops there.
  void fail_step(const std::string& place, const std::string& message);
  // The same for a step begun under script `generation`, which may since
  // have been replaced.
  void fail_replaceable(unsigned generation, const std::string& place, const std::string& message);
  bool step_in_progress() const;
  std::string place_of(int index) const;
  void run_navigate(const std::string& url, const std::string& place);
  void run_sleep(int ms);
  void run_include(const std::string& name, const std::string& place);
  void run_call_js(const std::string& script);
  void run_wait_for(const Step& step, const std::string& expression);
  void run_dialog(const std::string& argument, const std::string& place);
  void reopen_lost_page();
  void settle_rerun();
  void check_finished_navigation();
  void arm_load_timeout();
  void arm_load_limit();
  void fail_unfinished_load();
  void on_pause_timer();
  void on_load_timer();
  // Posts `work` unless the runner is gone by the time it comes.
  void post(void (StepRunner::*work)());

  StepRunnerHooks hooks_;
  std::function<bool()> step_gate_;
  const HomePaths& home_;
  Page& page_;
  std::vector<Step> steps_;
  int index_ = -1;
  bool waiting_for_load_ = false;
  lw::Timer pause_timer_;
  lw::Timer load_timer_;
  ConditionWait condition_wait_;
  std::optional<NavigationUnderWay> navigation_;
  std::optional<DialogAnswer> next_dialog_;  // for the next dialog only
  // Counts the scripts loaded and halted: work of a script (a posted
  // advance, an evaluation that pumped the loop while another script took
  // its place) compares the count it began with before it moves the runner.
  std::atomic<unsigned> script_generation_{0};  // written on the window thread
  bool stopped_ = false;        // a step of this script failed: the script ends there
  // What the runner knows while the browser is replaced.
  bool in_step_ = false;        // a step is being run by advance (it may wait inside)
  bool suspended_ = false;      // the browser was lost; advances are held
  bool rerun_step_ = false;     // the step at index_ was cut short by the loss
  bool advance_held_ = false;   // an advance came while suspended
  // A new browser starts on a blank page: a step that is not itself a
  // navigation must run again on the page the run had opened.
  std::string last_url_;        // the address the last navigation step opened
  std::string reopen_url_;      // to open before the repeated step
  bool reopening_ = false;      // that navigation is under way
  bool load_limited_ = false;   // the load timer runs for the load limit, not the Timeout
  // What a step met before the loss cut it short (a capture the lost browser
  // never answered, say) is superseded by its run in the new browser: taken
  // back once that run has got through without a failure of its own.
  std::size_t attempt_mark_ = 0;  // failure mark when the current step first started
  std::size_t rerun_mark_ = 0;    // failure mark when it was set to run again
  std::size_t failures_at_rerun_ = 0;  // failures standing then: one more, and the new run failed
  bool rerun_pending_ = false;    // the step cut short is to run again, or running again
  bool rerun_started_ = false;    // ... and has started again
  // Posted work outlives nothing: it holds this weakly.
  std::shared_ptr<StepRunner*> self_ = std::make_shared<StepRunner*>(this);
};

// Evaluate include/<name> (template-expanded) in the page and wait. A
// refused, missing or failing file never stops the caller: it is reported
// as a failure on the way, with `place` (the step's "cmd.txt:3") when
// given, and the reason is returned ("" when the file ran). A missing file
// is not evaluated. `tokens` fill its <#name> tags (none: they expand to "").
std::string IncludeJS(Page& page, const HomePaths& home, const TokenStore* tokens, const std::string& name,
                      const std::string& place = "");
// The bridge's execScript: the same, but a failure (reported already) is
// thrown as lw::ReportedFailure with the reason, for the page to hear.
void RunInclude(Page& page, const HomePaths& home, const TokenStore* tokens, const std::string& name);
// The file's lines joined with CR LF after each (BOM skipped); "" when unreadable.
std::string ReadTextFile(const std::string& path);
