#pragma once
// Dispatch of incoming CDP messages on the window thread.
#include <map>
#include <string>

#include "cdp/message_text.h"

#include "cdp/execution_contexts.h"

// What the reader hands over: one whole message.
void DeliverCdpMessage(std::string text);
// The reader stopped: the connection is gone.
void DeliverReaderStopped();
// One message, parsed and routed (a message relayed from a target too).
void DispatchCdpMessage(const std::string& text);
// Runtime.evaluate without waiting, in the context of the last trusted
// bridge call (else the page's default context).
void ExecJS(const std::string& script);
