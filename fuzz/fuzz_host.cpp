#include "fuzz/fuzz_host.h"

#include <fcntl.h>
#include <unistd.h>

#include <memory>

#include "fuzz/fuzz_check.h"

namespace fuzz {

TForm1& Host() {
  static TForm1* form = [] {
    const int devnull = ::open("/dev/null", O_WRONLY);
    ::dup2(devnull, STDOUT_FILENO);
    auto* f = new TForm1;  // lives as long as the process: threads may still look at it at exit
    f->TokenList = std::make_unique<TokenStore>();
    f->home = HomePaths::at(ScratchDir());
    Form1 = f;
    return f;
  }();
  return *form;
}

}  // namespace fuzz
