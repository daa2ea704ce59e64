#pragma once
// The page the host drives, as the step runner and the page-load work see
// it: what they ask of it without knowing how it is reached. The host's is
// a CdpPage (cdp/cdp_page.h); tests use a StubPage. Window thread only.
#include <optional>
#include <string>

#include "cdp/cdp_message.h"

// A dialog page script opened (alert, confirm, prompt, beforeunload), as
// Page.javascriptDialogOpening reports it. The page's script is blocked
// until it is answered.
struct JavaScriptDialog {
  std::string type;            // "alert", "confirm", "prompt" or "beforeunload"
  std::string message;
  std::string default_prompt;  // what a prompt shows in its field
};

// Time-out of an evaluation: long enough for slow page scripts, never for ever.
inline constexpr int kEvalJsTimeoutMs = 60000;

class Page {
 public:
  virtual ~Page() = default;

  // True while a page session exists.
  virtual bool attached() const = 0;
  // Page.navigate, not waited for; the reply is kept for take_reply under
  // the id returned.
  virtual int navigate(const std::string& url) = 0;
  // The reply kept for `id` (nullopt when none came yet); forgets it either way.
  virtual std::optional<CdpMessage> take_reply(int id) = 0;
  // Runtime.evaluate awaiting promises; the rendered result. Throws
  // ScriptError (cdp/script_result.h) when the script threw or no answer came within
  // `timeout_ms`, BrowserLostError when the browser was lost (or closed by
  // the host) meanwhile.
  virtual std::string evaluate(const std::string& script, int timeout_ms = kEvalJsTimeoutMs) = 0;
  // What evaluate sends, not waited for: the answer and any failure are
  // dropped. Later requests of the page session run after it, so a waited
  // one sent next also waits for this.
  virtual void evaluate_unwaited(const std::string& script) = 0;
  // Runtime.evaluate not waited for, in the context of the last trusted
  // bridge call (else the page's default context). Never throws.
  virtual void exec(const std::string& script) = 0;
  // Page.stopLoading, not waited for.
  virtual void stop_loading() = 0;
  // Page.handleJavaScriptDialog, not waited for: the dialog blocks the very
  // script a waiting evaluation is waiting on. `prompt_text` is what an
  // accepted prompt returns.
  virtual void answer_dialog(bool accept, const std::string& prompt_text) = 0;
};
