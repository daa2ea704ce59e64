#include "support/owned_process.h"

#include <unistd.h>

#include <stdexcept>

namespace lwtest {
namespace {

// $1: the test process; $2: the log; the rest: the command. The guard polls
// its parent once a second; `wait` lets a TERM through at once.
constexpr const char* kGuard = R"(parent=$1; log=$2; shift 2
"$@" >>"$log" 2>&1 & child=$!
trap 'kill $child 2>/dev/null; wait $child; exit 0' TERM INT
while kill -0 "$parent" 2>/dev/null && kill -0 $child 2>/dev/null; do sleep 1 & wait $!; done
kill $child 2>/dev/null; wait $child)";

}  // namespace

std::shared_ptr<lw::ChildProcess> SpawnOwned(const std::vector<std::string>& argv, const std::string& log) {
  std::vector<std::string> full = {"/bin/sh", "-c", kGuard, "lw-guard", std::to_string(::getpid()), log};
  full.insert(full.end(), argv.begin(), argv.end());
  std::string error;
  auto child = lw::ChildProcess::Spawn(full, &error);
  if (!child) throw std::runtime_error("cannot start " + argv.at(0) + ": " + error);
  return child;
}

void StopOwned(lw::ChildProcess& child, int grace_ms) {
  child.terminate();
  if (!child.wait_for_exit(grace_ms)) {
    child.kill();
    child.wait_for_exit(10000);
  }
}

}  // namespace lwtest
