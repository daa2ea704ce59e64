#include "platform/descriptor_limit.h"

#include <sys/resource.h>

#include <fstream>

namespace lw {

namespace {

// The kernel never grants more than fs.nr_open, whatever the hard limit says
// (an unlimited hard limit included).
rlim_t KernelDescriptorCeiling() {
  std::ifstream in("/proc/sys/fs/nr_open");
  unsigned long long value = 0;
  if (in >> value && value > 0) return static_cast<rlim_t>(value);
  return 1024 * 1024;  // the kernel's default for nr_open
}

}  // namespace

long RaiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return -1;
  rlim_t wanted = limit.rlim_max;
  if (wanted == RLIM_INFINITY || wanted > KernelDescriptorCeiling()) wanted = KernelDescriptorCeiling();
  if (wanted > limit.rlim_cur) {
    rlimit raised = limit;
    raised.rlim_cur = wanted;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return static_cast<long>(limit.rlim_cur);
}

}  // namespace lw
