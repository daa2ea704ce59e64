#include "bridge/trusted_origins.h"

#include <algorithm>

#include "bridge/origin_allow_list.h"
#include "cdp/message_text.h"

namespace {

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return s;
}

}  // namespace

bool TrustedOrigins::listed(const std::string& origin) const {
  const std::vector<std::string> allowed = ParseAllowedOrigins(allowed_setting());
  return std::find(allowed.begin(), allowed.end(), origin) != allowed.end();
}

std::string OriginOfUrl(const std::string& url) {
  const auto colon = url.find("://");
  if (colon == std::string::npos) return "";
  const std::string scheme = Lower(url.substr(0, colon));
  if (scheme == "file") return "file://";
  if (scheme != "http" && scheme != "https") return "";
  const size_t start = colon + 3;
  size_t end = url.find_first_of("/?#", start);
  if (end == std::string::npos) end = url.size();
  std::string authority = url.substr(start, end - start);
  if (const auto at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
  // The port follows the last ':' that is not inside an IPv6 literal.
  const auto bracket = authority.rfind(']');
  auto portColon = authority.rfind(':');
  if (portColon != std::string::npos && bracket != std::string::npos && portColon < bracket)
    portColon = std::string::npos;
  std::string host = Lower(authority.substr(0, portColon));
  std::string port = portColon == std::string::npos ? "" : authority.substr(portColon + 1);
  if (host.empty()) return "";
  if ((scheme == "http" && port == "80") || (scheme == "https" && port == "443")) port.clear();
  return scheme + "://" + host + (port.empty() ? "" : ":" + port);
}

bool TrustedOrigins::trust_urls(const std::vector<std::string>& urls) {
  bool grew = false;
  for (const std::string& url : urls) {
    const std::string origin = OriginOfUrl(url);
    if (!origin.empty() && origin != "file://") grew |= step_origins_.insert(origin).second;
  }
  return grew;
}

bool TrustedOrigins::everything() const { return listed("*"); }

bool TrustedOrigins::origin_trusted(const std::string& reported) const {
  if (everything()) return true;
  const std::vector<std::string> one = ParseAllowedOrigins(reported);  // same trailing-'/' rule
  if (one.size() != 1) return false;
  const std::string& origin = one[0];
  return origin == "file://" || step_origins_.count(origin) != 0 || listed(origin);
}

bool TrustedOrigins::context_trusted(int contextId) const {
  if (everything()) return true;
  return contextId != 0 && context_origin_ && origin_trusted(context_origin_(contextId));
}

std::string TrustedOrigins::guarded(const std::string& script) const {
  if (everything()) return script;
  std::vector<std::string> trusted(step_origins_.begin(), step_origins_.end());
  for (const std::string& origin : ParseAllowedOrigins(allowed_setting())) trusted.push_back(origin);
  std::string list;
  for (const std::string& origin : trusted) list += (list.empty() ? "" : ",") + JsonQuote(origin);
  // A plain loop and ===: page script may have replaced Array methods by the
  // time the host evaluates this into an existing document.
  return "(function () {\n"
         "  var trusted = [" + list + "], ok = location.protocol === 'file:';\n"
         "  for (var i = 0; !ok && i < trusted.length; i++) ok = location.origin === trusted[i];\n"
         "  if (!ok) return;\n" +
         script + "\n})();";
}
