#pragma once
// The reading of [Bridge] AllowedOrigins.
#include <string>
#include <string_view>
#include <vector>

// Blank-separated origins (or addresses), each read as the browser reads
// the address (bridge/url_origin.h), so "HTTP://127.1:080/" names the
// origin the browser reports as "http://127.0.0.1"; "file://" names file
// documents, "*" every document. An entry that is no address stays as
// written, without a trailing '/': it never matches a browser's origin.
std::vector<std::string> ParseAllowedOrigins(const std::string& setting);

// The blank-separated word after `pos` in `setting`, without a trailing
// '/', with `pos` moved past it; empty when none is left. A view into
// `setting`, not read as an address.
std::string_view NextAllowedOrigin(std::string_view setting, std::size_t& pos);

// True when ParseAllowedOrigins(setting) lists `origin`.
bool AllowListHas(std::string_view setting, std::string_view origin);
