#pragma once
// A GET to a service on this machine (the browser's DevTools endpoint), made
// without libcurl: a run that makes no other HTTP request never loads it.
#include <string>

#include "platform/http_client.h"

namespace lw {

// GET http://127.0.0.1:`port``path`. The connection must open within
// `connect_timeout_ms` and each read of the answer complete within
// `read_timeout_ms` (both > 0). Never through a proxy. As HttpGet: a status
// >= 400 is a failure with the body filled in.
HttpResult LoopbackGet(int port, const std::string& path, long connect_timeout_ms, long read_timeout_ms);

}  // namespace lw
