#include "platform/heap.h"

#include <malloc.h>

namespace lw {

void KeepHeapSmall() {
  // A fixed threshold also turns off glibc's habit of raising it after the
  // first large free, which would keep every later capture buffer resident.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  mallopt(M_ARENA_MAX, 2);
}

}  // namespace lw
