/*
 * Splits a blank-separated setting into entries and compares them with an origin.
 * ParseAllowedOrigins and AllowListHas both loop over NextAllowedOrigin until it yields an empty
 * word, so they split a setting alike.
 */
#include "bridge/origin_allow_list.h"

#include "bridge/url_origin.h"

namespace {

std::string_view WithoutTrailingSlash(std::string_view origin) {
  // "file://" itself is an origin; only a path slash after a host goes.
  const auto scheme = origin.find("://");
  if (origin.size() > 1 && origin.back() == '/' &&
      (scheme == std::string_view::npos || origin.size() > scheme + 3))
    origin.remove_suffix(1);
  return origin;
}

bool Blank(char c) { return c == ' ' || c == '\t'; }

std::string ReadAsBrowser(std::string_view entry) {
  std::string origin = OriginOfUrl(entry);
  return origin.empty() ? std::string(entry) : origin;
}

}  // namespace

std::string_view NextAllowedOrigin(std::string_view setting, std::size_t& pos) {
  while (pos < setting.size() && Blank(setting[pos])) ++pos;
  const std::size_t start = pos;
  while (pos < setting.size() && !Blank(setting[pos])) ++pos;
  return WithoutTrailingSlash(setting.substr(start, pos - start));
}

std::vector<std::string> ParseAllowedOrigins(const std::string& setting) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  for (std::string_view origin; !(origin = NextAllowedOrigin(setting, pos)).empty();)
    out.push_back(ReadAsBrowser(origin));
  return out;
}

// An entry "*" is compared as plain text here and does not match other origins.
bool AllowListHas(std::string_view setting, std::string_view origin) {
  std::size_t pos = 0;
  for (std::string_view listed; !(listed = NextAllowedOrigin(setting, pos)).empty();)
    if (listed == origin || (listed != "*" && ReadAsBrowser(listed) == origin)) return true;
  return false;
}
