#pragma once
// The execution contexts of the page as Chromium announces them: which still
// exist, the origin of each, the page's default context, the context of the
// last trusted bridge call and the contexts the bridge was installed in.
// A bridge answer is evaluated in the context that made the call; once that
// context is gone the answer has nowhere to go and must not be sent anywhere
// else. Window thread only.
#include <map>
#include <string>
#include <unordered_map>

class ExecutionContexts {
 public:
  // Runtime.executionContextCreated. Ids can come back in a new renderer;
  // the newest announcement wins.
  void created(int contextId);
  // Runtime.executionContextDestroyed.
  void destroyed(int contextId);
  // Runtime.executionContextsCleared: every context announced so far is gone.
  void cleared();
  // True only for a context that was announced and has gone since; a context
  // never announced is not known to be gone.
  bool gone(int contextId) const;

  void remember_origin(int contextId, const std::string& origin);
  // "" when the context was never announced. Valid until the next change.
  const std::string& origin(int contextId) const;

  // A new browser numbers its contexts anew: everything is forgotten.
  void reset();

  int main_id = 0;              // the page's default context, 0 when none
  int exec_id = 0;              // where host scripts run; 0 = the default context
  std::map<int, bool> bridged;  // contexts the bridge script was installed in

 private:
  std::unordered_map<int, bool> alive_;
  std::unordered_map<int, std::string> origins_;
};
