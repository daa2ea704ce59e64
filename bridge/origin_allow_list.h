#pragma once
// The origin of each execution context, remembered when Chromium announces
// the context so that a bridge call can be traced back to the document that
// made it (kept by the CDP client's contexts), and the reading of [Bridge]
// AllowedOrigins. Window thread only.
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
