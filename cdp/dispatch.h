#pragma once
// Dispatch of incoming CDP messages on the window thread.
#include <map>
#include <string>

#include "cdp/message_text.h"

#include "cdp/execution_contexts.h"

// What the reader hands over: wParam 0 = `text` is one message; 1 = the
// reader stopped.
void WndProcCdpMessage(int wParam, std::string text);
void ProcessCDPMessage(const std::string& text);
void InstallBridgeForContext(const std::string& sessionId, int contextId);
void OnNativeHostPayload(const std::string& payload);
void OnLoadEventFired();
void ExecJS(const std::string& script);
// The script OnLoadEventFired runs to refill window.__GV from the tokens.
std::string GlobalVarRefillScript();
