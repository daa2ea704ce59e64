#include "cdp/execution_contexts.h"

void ExecutionContexts::created(int contextId) {
  if (contextId != 0) alive_[contextId] = true;
}

void ExecutionContexts::destroyed(int contextId) {
  if (contextId != 0) alive_[contextId] = false;
}

// Contexts gone before the previous clear are forgotten, with their origins
// and bridge marks, so a long run keeps two documents' worth of ids, not
// every id it ever saw.
void ExecutionContexts::cleared() {
  std::erase_if(alive_, [](const auto& entry) { return !entry.second; });
  for (auto& [id, alive] : alive_) alive = false;
  const auto forgotten = [this](const auto& entry) { return !alive_.contains(entry.first); };
  std::erase_if(origins_, forgotten);
  std::erase_if(bridged, forgotten);
}

bool ExecutionContexts::gone(int contextId) const {
  const auto it = alive_.find(contextId);
  return it != alive_.end() && !it->second;
}

void ExecutionContexts::remember_origin(int contextId, const std::string& origin) {
  if (contextId != 0) origins_[contextId] = origin;
}

const std::string& ExecutionContexts::origin(int contextId) const {
  static const std::string kNone;
  const auto it = origins_.find(contextId);
  return it == origins_.end() ? kNone : it->second;
}

void ExecutionContexts::reset() {
  main_id = 0;
  exec_id = 0;
  bridged.clear();
  cleared();
  origins_.clear();
}
