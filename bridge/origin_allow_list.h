#pragma once
// The reading of [Bridge] AllowedOrigins.
#include <string>
#include <vector>

// Blank-separated origins; a trailing '/' is ignored ("file://" names file
// documents).
std::vector<std::string> ParseAllowedOrigins(const std::string& setting);
