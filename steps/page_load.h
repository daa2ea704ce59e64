#pragma once
// What the host does when the page reports in: its load event (probes, the
// token refill of window.__GV, [Browser] LoadEndJS, the end of a step that
// waited for the load) and the step reports page script sends through the
// wrapped binding. Window thread only.
#include <string>

// The page's load event.
void OnLoadEventFired();
// The script OnLoadEventFired runs to refill window.__GV from the tokens.
std::string GlobalVarRefillScript();
// A nativeHost payload relayed from the page: {"type":"stepDone"} or
// {"type":"stepFail","message":...} end the waiting step.
void OnNativeHostPayload(const std::string& payload);
