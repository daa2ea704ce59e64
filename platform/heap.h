#pragma once
// How the process's allocator keeps memory. Called once at start-up, before
// any thread but the main one exists.
namespace lw {

// Captures and floods pass through buffers of many megabytes: each large
// buffer goes back to the system when freed instead of staying in the heap,
// and the host's few threads share two heaps rather than one each, so the
// host's memory stays flat over a long run.
void KeepHeapSmall();

}  // namespace lw
