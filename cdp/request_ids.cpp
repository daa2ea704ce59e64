#include "cdp/request_ids.h"

#include <climits>
#include <mutex>
#include <set>

std::atomic<int> g_RequestId{100};
std::atomic<int> g_CommandId{1000};
std::atomic<int> g_CloseId{2000};
std::atomic<int> g_DirectId{3000};

namespace {

std::mutex g_idLock;                    // one allocation at a time, any thread
int g_lastOverflowId = kOverflowIdStart - 1;  // guarded by g_idLock
std::set<int> g_inFlight;               // guarded by g_idLock

bool IsFixedId(int id) { return id == kBrowserGetVersionId || id == kAddBindingId || id == kBrowserCloseId; }

int NextOverflowIdLocked() {
  for (;;) {
    g_lastOverflowId = g_lastOverflowId == INT_MAX ? kOverflowIdStart : g_lastOverflowId + 1;
    if (!g_inFlight.count(g_lastOverflowId)) return g_lastOverflowId;
  }
}

// `end` is the first id the family may not use (the next family's start).
int Next(std::atomic<int>& last, int end) {
  std::lock_guard<std::mutex> g(g_idLock);
  int id = last.load();
  do {
    id = id >= kOverflowIdStart - 1 || id + 1 >= end ? NextOverflowIdLocked() : id + 1;
  } while (IsFixedId(id) || g_inFlight.count(id));
  last.store(id);
  return id;
}

}  // namespace

int NextRequestId() { return Next(g_RequestId, 1000); }
int NextCommandId() { return Next(g_CommandId, 2000); }
int NextCloseId() { return Next(g_CloseId, 3000); }
int NextDirectId() { return Next(g_DirectId, kBrowserCloseId); }

void MarkIdInFlight(int id) {
  std::lock_guard<std::mutex> g(g_idLock);
  g_inFlight.insert(id);
}

void ReleaseIdInFlight(int id) {
  std::lock_guard<std::mutex> g(g_idLock);
  g_inFlight.erase(id);
}

void SetLastOverflowId(int id) {
  std::lock_guard<std::mutex> g(g_idLock);
  g_lastOverflowId = id;
}
