#pragma once
// Entry point of calls made by page script through window.external / excmd.
#include <map>
#include <string>

#include "bridge/origin_allow_list.h"  // RememberContextOrigin, for the dispatch

extern std::map<std::string, std::string> GlobalVarStore;  // window thread only

// Called by the message dispatch for each nativeHost binding event.
// `executionContextId` (0 = unknown) names the calling document: calls from
// a document that is not trusted are refused unread, and the answer goes
// back into that context.
void OnBindingCalled(const std::string& sessionId, const std::string& payload,
                     int executionContextId = 0);
