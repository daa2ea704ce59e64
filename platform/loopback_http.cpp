#include "platform/loopback_http.h"

#include <httplib.h>

#include <chrono>

namespace lw {

HttpResult LoopbackGet(int port, const std::string& path, long connect_timeout_ms, long read_timeout_ms) {
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(std::chrono::milliseconds(connect_timeout_ms));
  client.set_write_timeout(std::chrono::milliseconds(connect_timeout_ms));
  client.set_read_timeout(std::chrono::milliseconds(read_timeout_ms));
  HttpResult result;
  const httplib::Result answer = client.Get(path);
  if (!answer) {
    result.error = "GET http://127.0.0.1:" + std::to_string(port) + path + ": " + httplib::to_string(answer.error());
    return result;
  }
  result.status = answer->status;
  result.body = answer->body;
  if (result.status >= 400)
    result.error = "HTTP status " + std::to_string(result.status);
  else
    result.ok = true;
  return result;
}

}  // namespace lw
