#pragma once
// Servers that tests start (mariadbd, Xvfb) must not outlive the test
// process, even when it crashes or is killed on a time-out: they run under a
// small shell guard that ends them once this process is gone. Terminating
// the returned process ends the server and waits for it.
#include <memory>
#include <string>
#include <vector>

#include "platform/process.h"

namespace lwtest {

// `argv` runs with its output appended to `log`. Throws std::runtime_error
// when the guard cannot be started.
std::shared_ptr<lw::ChildProcess> SpawnOwned(const std::vector<std::string>& argv, const std::string& log);

// Ends it (SIGTERM, then SIGKILL after `grace_ms`) and reaps it.
void StopOwned(lw::ChildProcess& child, int grace_ms = 30000);

}  // namespace lwtest
