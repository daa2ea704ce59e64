#include "bridge/trusted_origins.h"

#include "base/json_text.h"
#include "bridge/origin_allow_list.h"

bool TrustedOrigins::trust_urls(const std::vector<std::string>& urls) {
  bool grew = false;
  for (const std::string& url : urls) {
    const std::string origin = OriginOfUrl(url);
    if (!origin.empty() && origin != "file://") grew |= step_origins_.insert(origin).second;
  }
  return grew;
}

bool TrustedOrigins::everything() const { return AllowListHas(allowed_setting(), "*"); }

bool TrustedOrigins::trusted_under(std::string_view setting, std::string_view reported) const {
  // Read by the setting's own rule (trailing '/'), and only as one origin.
  std::size_t pos = 0;
  const std::string_view origin = NextAllowedOrigin(reported, pos);
  if (origin.empty() || !NextAllowedOrigin(reported, pos).empty()) return false;
  return origin == "file://" || step_origins_.count(origin) != 0 || AllowListHas(setting, origin);
}

bool TrustedOrigins::origin_trusted(const std::string& reported) const {
  const std::string setting = allowed_setting();
  return AllowListHas(setting, "*") || trusted_under(setting, reported);
}

// The binding's check on every call: the setting is read once.
bool TrustedOrigins::context_trusted(int contextId) const {
  const std::string setting = allowed_setting();
  if (AllowListHas(setting, "*")) return true;
  return contextId != 0 && context_origin_ && trusted_under(setting, context_origin_(contextId));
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
