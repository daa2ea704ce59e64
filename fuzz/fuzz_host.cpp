#include "fuzz/fuzz_host.h"

#include <fcntl.h>
#include <unistd.h>

#include <memory>

#include "fuzz/fuzz_check.h"

namespace fuzz {

::Host& TheHost() {
  static ::Host* host = [] {
    const int devnull = ::open("/dev/null", O_WRONLY);
    ::dup2(devnull, STDOUT_FILENO);
    auto* f = new ::Host;  // lives as long as the process: threads may still look at it at exit
    f->tokens = std::make_unique<TokenStore>();
    f->home = HomePaths::at(ScratchDir());
    return f;
  }();
  return *host;
}

}  // namespace fuzz
