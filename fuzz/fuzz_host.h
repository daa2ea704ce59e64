#pragma once
// The host for targets that need it: a Host with an empty
// token list on a scratch home, set up once per process. Standard output
// (the memo, page output) goes to /dev/null, so it never mixes with
// libFuzzer's report on standard error.
#include "app/host.h"

namespace fuzz {

::Host& TheHost();

}  // namespace fuzz
