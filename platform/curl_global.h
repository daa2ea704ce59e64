#pragma once
// libcurl's process-wide set-up, done once for every curl user of the host
// (curl_global_init is not thread-safe and must not run per transfer).
namespace lw {
// True when libcurl is ready; later calls return the first outcome.
bool EnsureCurlInitialised();
}  // namespace lw
