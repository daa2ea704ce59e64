#pragma once
// A run record as a failed run leaves it, for the tests of the pages made
// from it: step 1 opened `url`, step 2 ran the script line `line` and
// failed with `error`, which is the run's one failure (exit status 4).
#include <chrono>
#include <string>

#include "app/run_record.h"

namespace lwtest {

RunRecord FailedRunRecord(const std::string& home, std::chrono::system_clock::time_point started,
                          const std::string& url, const std::string& line, const std::string& error);

}  // namespace lwtest
