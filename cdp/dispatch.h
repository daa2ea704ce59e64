#pragma once
// Dispatch of incoming CDP messages on the window thread.
#include <map>
#include <string>

#include "cdp/message_text.h"

#include "cdp/execution_contexts.h"

// What the reader hands over: wParam 0 = `text` is one message; 1 = the
// reader stopped.
void WndProcCdpMessage(int wParam, std::string text);
// One message, parsed and routed (a message relayed from a target too).
void ProcessCDPMessage(const std::string& text);
// Runtime.evaluate without waiting, in the context of the last trusted
// bridge call (else the page's default context).
void ExecJS(const std::string& script);
