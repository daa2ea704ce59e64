#pragma once
// Entry point of calls made by page script through window.external / excmd.
#include <functional>
#include <map>
#include <string>

#include "base/home_paths.h"
#include "bridge/origin_allow_list.h"  // RememberContextOrigin, for the dispatch

struct ParsedPayload;

// What the bridge hands to the host around it.
struct BridgeHooks {
  std::function<void(const std::string& name)> run_include;  // execScript: include/<name> in the page
  std::function<void()> step_done;    // page script reports the waiting step done
  std::function<void()> step_failed;  // ... or failed (the reason is logged already)
  std::function<void(const std::string& request)> execute_native;  // the legacy command language
  std::function<int()> browser_pid;               // the browser the host launched; 0 = none
  std::function<std::string()> profile_dir;       // [Browser] ProfileDir
};

class Bridge {
 public:
  // `home` is the owner's and outlives the bridge.
  Bridge(BridgeHooks hooks, const HomePaths& home) : hooks_(std::move(hooks)), home_(home) {}

  // Called by the message dispatch for each nativeHost binding event.
  // `executionContextId` (0 = unknown) names the calling document: calls
  // from a document that is not trusted are refused unread, and the answer
  // goes back into that context.
  void on_binding(const std::string& sessionId, const std::string& payload, int executionContextId = 0);

  // SetGlobalVar / GetGlobalVar. Window thread only.
  std::map<std::string, std::string>& globals() { return globals_; }

 private:
  struct Answer;
  Answer dispatch(const ParsedPayload& p, const std::string& sessionId, int contextId);

  BridgeHooks hooks_;
  const HomePaths& home_;
  std::map<std::string, std::string> globals_;
};
