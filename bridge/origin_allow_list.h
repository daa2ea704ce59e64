#pragma once
// The reading of [Bridge] AllowedOrigins.
#include <string>
#include <string_view>
#include <vector>

// Blank-separated origins; a trailing '/' is ignored ("file://" names file
// documents).
std::vector<std::string> ParseAllowedOrigins(const std::string& setting);

// The origin after `pos` in `setting`, read as ParseAllowedOrigins reads it,
// with `pos` moved past it; empty when none is left. A view into `setting`.
std::string_view NextAllowedOrigin(std::string_view setting, std::size_t& pos);

// True when ParseAllowedOrigins(setting) lists `origin`; nothing is copied.
bool AllowListHas(std::string_view setting, std::string_view origin);
