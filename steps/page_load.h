#pragma once
// What the host does when the page reports in: its load event (probes, the
// token refill of window.__GV, [Browser] LoadEndJS, the end of a step that
// waited for the load) and the step reports page script sends through the
// wrapped binding. Window thread only.
#include <functional>
#include <string>

#include "base/tokens.h"

class StepRunner;

// What the load work needs from the host, asked at each load.
struct PageLoadHooks {
  std::function<const TokenStore*()> tokens;  // null once released at close
  std::function<std::string()> load_end_js;   // [Browser] LoadEndJS; "" = none
  // `script` made to do nothing in a document the bridge does not trust.
  std::function<std::string(const std::string& script)> guarded;
};

class PageLoad {
 public:
  // `runner` is the owner's and outlives the page load.
  PageLoad(StepRunner& runner, PageLoadHooks hooks);

  // The page's load event.
  void run();
  // A nativeHost payload relayed from the page: {"type":"stepDone"} or
  // {"type":"stepFail","message":...} end the waiting step.
  void on_native_host_payload(const std::string& payload);

 private:
  StepRunner& runner_;
  PageLoadHooks hooks_;
};

// The script a load runs to refill window.__GV from `tokens` (none: only
// the empty object). Only trusted documents may see the tokens: it is sent
// guarded.
std::string GlobalVarRefillScript(const TokenStore* tokens);
