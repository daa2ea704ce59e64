#pragma once
// A small HTTP server for the local command endpoint: one bound address and
// port, every request of every method handed to one callback as plain data.
// The callback runs on the server's connection threads, several at a time.
// Nothing a client sends ends the server: a request beyond the limits is
// answered (413, 431, 400) or its connection closed, and a failure in one
// connection's handling ends that connection only.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace lw {

struct HttpRequestData {
  std::string method;  // as sent, e.g. "GET"
  std::string path;    // the document, percent-decoded, without the query
  std::string query;   // the raw text after '?', not decoded; "" without one
  std::string body;    // the raw body
  // Headers by which a browser gives itself away, and the caller's
  // credentials; nullopt when the request does not carry the header.
  std::optional<std::string> origin{};
  std::optional<std::string> sec_fetch_site{};
  std::string authorization{};
  // The Host header as sent (nullopt without one), and the address the
  // client connected to ("127.0.0.1", "::1").
  std::optional<std::string> host{};
  std::string local_address{};
};

struct HttpReplyData {
  // false: the request is refused with the server's default reply
  // (kRefusedStatus, empty body); the other members are then ignored.
  bool handled = true;
  int status = 200;
  std::string content_type;  // "" = no Content-Type header
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

using HttpHandler = std::function<HttpReplyData(const HttpRequestData&)>;

// The address and port are another socket's (most often another program's
// server); what() names them and the system's reason.
struct AddressInUse : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class CommandServer {
 public:
  // Refused requests get "503 Service Unavailable" with an empty body: the
  // endpoint exists but will not serve this client now.
  static constexpr int kRefusedStatus = 503;

  struct Limits {
    std::size_t max_body_bytes = 1024 * 1024;  // larger bodies: 413, handler not called
    std::size_t max_header_bytes = 64 * 1024;  // all header lines together; larger: 431
    int worker_threads = 4;
    // Open connections at most; further clients wait in the listen queue
    // (holding none of the process's descriptors) until one ends.
    std::size_t max_connections = 64;
    // The whole request (headers and body) must have arrived this long after
    // the connection is taken; later, the connection is closed without the
    // request being served (a 400 reply once its request line had come). One
    // request per connection, so an idle or trickling client holds its
    // place no longer than this.
    std::chrono::milliseconds request_deadline{10000};
  };

  // Binds `address`:`port` (port 0 = any free port) and starts serving on
  // background threads. Throws std::runtime_error naming the address and
  // port when it cannot bind (AddressInUse when they are taken).
  CommandServer(const std::string& address, int port, HttpHandler handler);
  CommandServer(const std::string& address, int port, HttpHandler handler, Limits limits);
  ~CommandServer();  // stop()
  CommandServer(const CommandServer&) = delete;
  CommandServer& operator=(const CommandServer&) = delete;

  int port() const;  // the bound port (useful after port 0)
  // Closes the listening socket, lets running requests finish and joins
  // every thread. Idempotent.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> m;
};

}  // namespace lw
