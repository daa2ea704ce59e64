#pragma once
// Request ids. Four families keep the start values the browser has always
// seen (first ids 101, 1001, 2001, 3001), but each family stays inside its
// own range: a reply can only ever be taken for the request that carried its
// id. A family that runs out of its range draws from one shared overflow
// range above every fixed id; ids still awaited are never handed out again.
#include <atomic>

// The last id each family handed out. Tests may set a family back.
extern std::atomic<int> g_RequestId;  // 100 -> first 101; any thread
extern std::atomic<int> g_CommandId;  // 1000
extern std::atomic<int> g_CloseId;    // 2000
extern std::atomic<int> g_DirectId;   // 3000

int NextRequestId();
int NextCommandId();
int NextCloseId();
int NextDirectId();

constexpr int kBrowserGetVersionId = 1;
constexpr int kAddBindingId = 202;
constexpr int kBrowserCloseId = 999001;
// First id of the shared overflow range; every family range ends below it.
constexpr int kOverflowIdStart = 1000000;

// A waiter's id is in flight from registration until it takes its reply or
// gives up; the overflow range skips such ids when it wraps.
void MarkIdInFlight(int id);
void ReleaseIdInFlight(int id);
// Sets the overflow range's last handed-out id (tests reach the wrap).
void SetLastOverflowId(int id);
