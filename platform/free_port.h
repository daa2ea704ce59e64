#pragma once
// A TCP port on 127.0.0.1 that nothing listened on when asked, for tests and
// benchmarks that start a browser or a server of their own; 0 when none.
namespace lw {
int FreeLoopbackPort();
}  // namespace lw
