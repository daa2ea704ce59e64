#pragma once
// Whether a TCP port on 127.0.0.1 already has a listener. The browser does
// not fail on a taken debugging port (it listens on [::1] instead), so the
// host has to ask before it starts one.
namespace lw {
bool LoopbackPortTaken(int port);
}  // namespace lw
