#pragma once
// The bridge's side of what the page's contexts report: calls through the
// nativeHost binding and new default contexts, which get the bridge script
// when their document is trusted. Window thread only.
#include <functional>
#include <string>

#include "cdp/cdp_message.h"

class Bridge;

// A top-level Runtime.bindingCalled event: hands the call to the method
// table with its session and calling context.
void OnBindingEvent(const CdpMessage& event, Bridge& bridge);
// Runtime.bindingCalled relayed from a target: a trusted caller's payload
// goes to `payload` (the step reports of page script).
void OnRelayedBinding(const Json& params, const std::function<void(const std::string&)>& payload);
// The page's new default context `contextId` (document origin `origin`).
void OnDefaultContext(int contextId, const std::string& origin);
// Evaluates the bridge script in the context once.
void InstallBridgeForContext(const std::string& sessionId, int contextId);
