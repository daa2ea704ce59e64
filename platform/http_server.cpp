#include "platform/http_server.h"

#include <httplib.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace lw {

namespace {

std::size_t HeaderBytes(const httplib::Headers& headers) {
  std::size_t total = 0;
  for (const auto& [name, value] : headers) total += name.size() + value.size() + 4;  // ": " and CR LF
  return total;
}

HttpRequestData ToRequestData(const httplib::Request& req) {
  HttpRequestData data;
  data.method = req.method;
  data.path = req.path;
  const auto q = req.target.find('?');
  if (q != std::string::npos) data.query = req.target.substr(q + 1);
  data.body = req.body;
  return data;
}

void ApplyReply(const HttpReplyData& reply, httplib::Response& res) {
  if (!reply.handled) {
    res.status = CommandServer::kRefusedStatus;
    return;
  }
  res.status = reply.status;
  for (const auto& [name, value] : reply.headers) res.set_header(name, value);
  if (reply.content_type.empty())
    res.body = reply.body;
  else
    res.set_content(reply.body, reply.content_type.c_str());
}

}  // namespace

struct CommandServer::Impl {
  httplib::Server server;
  HttpHandler handler;
  Limits limits;
  int port = 0;
  std::thread listener;

  void serve(const httplib::Request& req, httplib::Response& res) {
    if (HeaderBytes(req.headers) > limits.max_header_bytes) {
      res.status = 431;
      return;
    }
    try {
      ApplyReply(handler(ToRequestData(req)), res);
    } catch (...) {
      // The handler reports its own failures; the client still gets an answer.
      res = httplib::Response{};
      res.status = 500;
    }
  }
};

CommandServer::CommandServer(const std::string& address, int port, HttpHandler handler)
    : CommandServer(address, port, std::move(handler), Limits{}) {}

CommandServer::CommandServer(const std::string& address, int port, HttpHandler handler, Limits limits)
    : m(std::make_unique<Impl>()) {
  m->handler = std::move(handler);
  m->limits = limits;
  auto& server = m->server;
  const int threads = limits.worker_threads > 0 ? limits.worker_threads : 1;
  server.new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<size_t>(threads)); };
  server.set_payload_max_length(limits.max_body_bytes);
  // One request per connection: a lingering keep-alive client would
  // otherwise hold stop() for the keep-alive time-out.
  server.set_keep_alive_max_count(1);
  server.set_read_timeout(5, 0);
  server.set_write_timeout(5, 0);
  // The library's default adds SO_REUSEPORT, which lets a second process
  // bind the same port and silently share its requests; a port in use must
  // fail the bind instead.
  server.set_socket_options([](int sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });

  auto serve = [impl = m.get()](const httplib::Request& req, httplib::Response& res) { impl->serve(req, res); };
  server.Get(".*", serve);
  server.Post(".*", serve);
  server.Put(".*", serve);
  server.Patch(".*", serve);
  server.Delete(".*", serve);
  server.Options(".*", serve);

  errno = 0;
  bool bound = false;
  if (port == 0) {
    m->port = server.bind_to_any_port(address);
    bound = m->port > 0;
  } else {
    bound = server.bind_to_port(address, port);
    m->port = port;
  }
  if (!bound) {
    const int err = errno;
    std::string message = "HTTP server cannot listen on " + address + ":" + std::to_string(port);
    if (err != 0) message += " (" + std::string(std::strerror(err)) + ")";
    throw std::runtime_error(message);
  }

  m->listener = std::thread([impl = m.get()] { impl->server.listen_after_bind(); });
  // stop() only reaches a server that has entered its accept loop; wait for
  // that here so a stop right after construction cannot be lost.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!server.is_running() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (!server.is_running()) {
    server.stop();
    if (m->listener.joinable()) m->listener.join();
    throw std::runtime_error("HTTP server on " + address + ":" + std::to_string(port) + " did not start");
  }
}

CommandServer::~CommandServer() { stop(); }

int CommandServer::port() const { return m->port; }

void CommandServer::stop() {
  if (!m) return;
  m->server.stop();
  if (m->listener.joinable()) m->listener.join();
}

}  // namespace lw
