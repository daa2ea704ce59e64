#pragma once
// The bridge's raw CDP call: page script names any method; the host sends it
// (to the browser, or to the session the page names) and hands back
// Chromium's whole reply. Window thread; pumps the loop while it waits.
#include <string>

class CdpClient;

inline constexpr int kCdpForwardTimeoutMs = 10000;

// `paramsText` must be JSON text; it is sent as it is. Returns the reply
// message, or the time-out object when none came within 10 s. Send errors
// propagate.
std::string ForwardCdpCall(CdpClient& client, const std::string& method, const std::string& paramsText,
                           const std::string& sessionId);
