#pragma once
// Blocking HTTP client on libcurl. Plain types only; safe to call from any
// thread (each call uses a handle of its own).
#include <string>

namespace lw {

struct HttpResult {
  bool ok = false;     // the transfer completed and the status is below 400
  long status = 0;     // HTTP status, 0 when no answer arrived
  std::string body;
  std::string error;   // why it failed; empty when ok
};

// GET `url`. A time-out of 0 means curl's own default (connect: 300 s, total:
// none); callers on the window thread always pass both. An HTTP error status
// (>= 400) counts as a failure, with the body still filled in. Proxies come
// from the environment, but loopback hosts are always reached directly.
HttpResult HttpGet(const std::string& url, long connect_timeout_ms, long total_timeout_ms);

}  // namespace lw
