#pragma once
// HTTPS POST of one request body, answered with the whole response body.
// TLS 1.2 or newer, peer certificate and host name always verified.
// Blocks the calling thread for at most the configured time-outs.
#include <stdexcept>
#include <string>
#include <vector>

namespace lw {

struct HttpPostOptions {
  std::vector<std::string> headers;  // whole header lines, "Name: value"
  std::string ca_file;               // CA bundle to trust instead of the system's; "" = system
  long connect_timeout_ms = 15000;
  long total_timeout_ms = 120000;    // the whole exchange, request to last byte
};

struct HttpPostResponse {
  long status = 0;   // HTTP status code
  std::string body;  // response body as received
};

// Transport failures (resolve, connect, TLS, time-out) throw HttpPostError
// with the transport's message; any HTTP status is returned, not thrown.
// Only https:// URLs are accepted.
struct HttpPostError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

HttpPostResponse HttpsPost(const std::string& url, const std::string& body,
                           const HttpPostOptions& options);

}  // namespace lw
