#pragma once
// The host's answer to one bridge call: settles the page's promise by
// evaluating window.__external_resolve(id, ok, payload) in the execution
// context that made the call, without waiting for Chromium's reply. Window
// thread.
#include <string>

class CdpClient;

// The expression itself; an empty payload becomes null.
std::string BridgeAnswerExpression(const std::string& id, bool ok, const std::string& payloadText);
// An empty session id sends nothing (logged). A calling context that is gone
// gets nothing either (logged): its promise went with it, and the answer
// must not reach another document. Context 0 (unknown) leaves the choice to
// Chromium. Send errors propagate.
void SendBridgeAnswer(CdpClient& client, const std::string& sessionId, const std::string& id, bool ok,
                      const std::string& payloadText, int contextId = 0);
