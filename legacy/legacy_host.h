#pragma once
// What the legacy command language reaches of the host around it: the home
// folders its commands read and write, and the page's include scripts. The
// owner makes it once; commands read it at each call.
#include <functional>
#include <string>

#include "base/home_paths.h"

struct LegacyHost {
  const HomePaths& home;  // the owner's; outlives this
  // execScript=<name>: include/<name> evaluated in the page.
  std::function<void(const std::string& name)> run_include;
};
