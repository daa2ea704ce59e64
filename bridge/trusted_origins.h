#pragma once
// Which documents the host's powers belong to. A document is trusted when
// its origin is one the user's own command files navigate to, a file://
// document, or one listed in [Bridge] AllowedOrigins ("*" trusts every
// document). Only trusted documents get the bridge and the tokens, and only
// their calls through the binding are carried out. Window thread only.
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/url_origin.h"


class TrustedOrigins {
 public:
  // `allowed` gives [Bridge] AllowedOrigins, asked once at each check so a
  // changed setting is seen; `context_origin` the origin Chromium announced
  // for a context ("" when never announced), read at once.
  TrustedOrigins(std::function<std::string()> allowed,
                 std::function<const std::string&(int contextId)> context_origin)
      : allowed_(std::move(allowed)), context_origin_(std::move(context_origin)) {}

  // Trusts the origins of the URL steps of a command file the host runs.
  // True when the set grew.
  bool trust_urls(const std::vector<std::string>& urls);
  // Forgets the origins learned from command files.
  void forget_steps() { step_origins_.clear(); }

  bool everything() const;  // AllowedOrigins=*
  bool origin_trusted(const std::string& origin) const;
  // The origin Chromium announced for the context; a context never announced
  // is not trusted.
  bool context_trusted(int contextId) const;

  // `script` wrapped so that it does nothing in a document whose own origin
  // is not trusted. Page script cannot have run before a new document's
  // script, and `location` cannot be redefined by it, so the guard holds.
  std::string guarded(const std::string& script) const;

 private:
  // `reported` against the setting its caller read once for the whole check
  // (and found without "*").
  bool trusted_under(std::string_view setting, std::string_view reported) const;
  std::string allowed_setting() const { return allowed_ ? allowed_() : std::string(); }

  std::function<std::string()> allowed_;
  std::function<const std::string&(int)> context_origin_;
  std::set<std::string, std::less<>> step_origins_;
};
