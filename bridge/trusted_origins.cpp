#include "bridge/trusted_origins.h"

#include <algorithm>
#include <set>

#include "app/form.h"
#include "bridge/origin_allow_list.h"
#include "cdp/message_text.h"

namespace {

std::set<std::string> g_StepOrigins;  // window thread only

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return s;
}

std::string AllowedOriginsSetting() { return Form1 ? Form1->settings.AllowedOrigins : std::string(); }

bool Listed(const std::string& origin) {
  const std::vector<std::string> allowed = ParseAllowedOrigins(AllowedOriginsSetting());
  return std::find(allowed.begin(), allowed.end(), origin) != allowed.end();
}

}  // namespace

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

bool TrustOriginsOfUrls(const std::vector<std::string>& urls) {
  bool grew = false;
  for (const std::string& url : urls) {
    const std::string origin = OriginOfUrl(url);
    if (!origin.empty() && origin != "file://") grew |= g_StepOrigins.insert(origin).second;
  }
  return grew;
}

void ForgetTrustedStepOrigins() { g_StepOrigins.clear(); }

bool TrustsEveryDocument() { return Listed("*"); }

bool IsOriginTrusted(const std::string& reported) {
  if (TrustsEveryDocument()) return true;
  const std::vector<std::string> one = ParseAllowedOrigins(reported);  // same trailing-'/' rule
  if (one.size() != 1) return false;
  const std::string& origin = one[0];
  return origin == "file://" || g_StepOrigins.count(origin) != 0 || Listed(origin);
}

bool IsContextTrusted(int contextId) {
  if (TrustsEveryDocument()) return true;
  return contextId != 0 && IsOriginTrusted(ContextOrigin(contextId));
}

std::string GuardedForTrustedDocuments(const std::string& script) {
  if (TrustsEveryDocument()) return script;
  std::vector<std::string> trusted(g_StepOrigins.begin(), g_StepOrigins.end());
  for (const std::string& origin : ParseAllowedOrigins(AllowedOriginsSetting())) trusted.push_back(origin);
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
