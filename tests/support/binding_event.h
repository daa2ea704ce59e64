#pragma once
// A call of page script as Chromium reports it: a Runtime.bindingCalled
// event of the nativeHost binding, to hand to the bridge's production entry.
#include <string>

#include "cdp/cdp_message.h"

namespace lwtest {

// The event's text; an empty `session` leaves sessionId out, context 0
// leaves executionContextId out.
std::string BindingCalledText(const std::string& payload, const std::string& session = "S1", int context = 0);

// The same event, parsed as the client parses what it receives.
CdpMessage BindingCalled(const std::string& payload, const std::string& session = "S1", int context = 0);

}  // namespace lwtest
