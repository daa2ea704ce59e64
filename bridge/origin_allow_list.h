#pragma once
// The optional list of document origins that may call the bridge
// ([Bridge] AllowedOrigins). Each execution context's origin is remembered
// when Chromium announces the context, so a call can be traced back to the
// document that made it. Window thread only.
#include <string>
#include <vector>

// Called for every Runtime.executionContextCreated. Context ids are reused
// after a cross-process navigation; the newest announcement wins.
void RememberContextOrigin(int contextId, const std::string& origin);
// "" when the context was never announced.
std::string ContextOrigin(int contextId);

// Blank-separated origins; a trailing '/' is ignored ("file://" names file
// documents).
std::vector<std::string> ParseAllowedOrigins(const std::string& setting);

// True when the setting is empty, or the caller's context has an origin the
// setting lists. A call from an unknown context is refused when a list is set.
bool IsBridgeCallAllowed(const std::string& setting, int contextId);
