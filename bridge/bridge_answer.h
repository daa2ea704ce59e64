#pragma once
// The host's answer to one bridge call: settles the page's promise by
// evaluating window.__external_resolve(id, ok, payload) in the caller's
// session, without waiting for Chromium's reply. Window thread.
#include <string>

// The expression itself; an empty payload becomes null.
std::string BridgeAnswerExpression(const std::string& id, bool ok, const std::string& payloadText);
// An empty session id sends nothing (logged). Send errors propagate.
void SendBridgeAnswer(const std::string& sessionId, const std::string& id, bool ok,
                      const std::string& payloadText);
