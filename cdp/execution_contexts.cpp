#include "cdp/execution_contexts.h"

#include <unordered_map>

namespace {

std::unordered_map<int, bool> g_contextAlive;  // window thread only

}  // namespace

void NoteContextCreated(int contextId) {
  if (contextId != 0) g_contextAlive[contextId] = true;
}

void NoteContextDestroyed(int contextId) {
  if (contextId != 0) g_contextAlive[contextId] = false;
}

// Contexts gone before the previous clear are forgotten, so a long run keeps
// two documents' worth of ids, not every id it ever saw.
void NoteContextsCleared() {
  std::erase_if(g_contextAlive, [](const auto& entry) { return !entry.second; });
  for (auto& [id, alive] : g_contextAlive) alive = false;
}

bool ContextGone(int contextId) {
  const auto it = g_contextAlive.find(contextId);
  return it != g_contextAlive.end() && !it->second;
}
