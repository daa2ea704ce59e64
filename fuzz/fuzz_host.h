#pragma once
// The host's window state for targets that need it: Form1 with an empty
// token list on a scratch home, set up once per process. Standard output
// (the memo, page output) goes to /dev/null, so it never mixes with
// libFuzzer's report on standard error.
#include "app/form.h"

namespace fuzz {

TForm1& Host();

}  // namespace fuzz
