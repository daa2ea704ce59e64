#include "bridge/origin_allow_list.h"


namespace {

std::string WithoutTrailingSlash(std::string origin) {
  // "file://" itself is an origin; only a path slash after a host goes.
  const auto scheme = origin.find("://");
  if (origin.size() > 1 && origin.back() == '/' &&
      (scheme == std::string::npos || origin.size() > scheme + 3))
    origin.pop_back();
  return origin;
}

}  // namespace

std::vector<std::string> ParseAllowedOrigins(const std::string& setting) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < setting.size()) {
    while (i < setting.size() && (setting[i] == ' ' || setting[i] == '\t')) ++i;
    size_t end = i;
    while (end < setting.size() && setting[end] != ' ' && setting[end] != '\t') ++end;
    if (end > i) out.push_back(WithoutTrailingSlash(setting.substr(i, end - i)));
    i = end;
  }
  return out;
}
