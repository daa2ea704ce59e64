#include "platform/http_server.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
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
  if (req.has_header("Origin")) data.origin = req.get_header_value("Origin");
  if (req.has_header("Sec-Fetch-Site")) data.sec_fetch_site = req.get_header_value("Sec-Fetch-Site");
  data.authorization = req.get_header_value("Authorization");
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

using Clock = std::chrono::steady_clock;

// True when `sock` is ready for `events` before `until`.
bool WaitReady(int sock, short events, Clock::time_point until) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{sock, events, 0};
    const int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

void AddressOf(const sockaddr_storage& addr, socklen_t len, std::string& ip, int& port) {
  char host[NI_MAXHOST] = "";
  char serv[NI_MAXSERV] = "";
  if (::getnameinfo(reinterpret_cast<const sockaddr*>(&addr), len, host, sizeof host, serv, sizeof serv,
                    NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
    ip = host;
    port = std::atoi(serv);
  }
}

// The connection of one request. Reading the request (headers and body) must
// end by one deadline: a per-read time-out lets a client that sends a byte
// now and then hold a worker for ever, and a few such clients hold them all.
class DeadlineStream final : public httplib::Stream {
 public:
  DeadlineStream(int sock, Clock::time_point read_deadline, std::chrono::milliseconds write_timeout)
      : m_sock(sock), m_read_deadline(read_deadline), m_write_timeout(write_timeout) {}

  bool is_readable() const override { return m_pos < m_len || WaitReady(m_sock, POLLIN, m_read_deadline); }
  bool is_writable() const override { return WaitReady(m_sock, POLLOUT, Clock::now() + m_write_timeout); }

  ssize_t read(char* ptr, size_t size) override {
    if (m_pos == m_len) {
      if (!WaitReady(m_sock, POLLIN, m_read_deadline)) return -1;
      ssize_t n;
      do n = ::recv(m_sock, m_buf, sizeof m_buf, 0);
      while (n < 0 && errno == EINTR);
      if (n <= 0) return n;
      m_pos = 0;
      m_len = static_cast<size_t>(n);
    }
    const size_t take = std::min(size, m_len - m_pos);
    std::memcpy(ptr, m_buf + m_pos, take);
    m_pos += take;
    return static_cast<ssize_t>(take);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
    ssize_t n;
    do n = ::send(m_sock, ptr, size, MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    return n;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (::getpeername(m_sock, reinterpret_cast<sockaddr*>(&addr), &len) == 0) AddressOf(addr, len, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(m_sock, reinterpret_cast<sockaddr*>(&addr), &len) == 0) AddressOf(addr, len, ip, port);
  }
  socket_t socket() const override { return m_sock; }

 private:
  int m_sock;
  Clock::time_point m_read_deadline;
  std::chrono::milliseconds m_write_timeout;
  char m_buf[4096];
  size_t m_pos = 0, m_len = 0;
};

// The library's own connection handling times each read; this one gives
// the whole request one deadline, counted from the moment a worker takes
// the connection. One request per connection.
class DeadlineServer final : public httplib::Server {
 public:
  std::chrono::milliseconds request_deadline{10000};
  std::chrono::milliseconds write_timeout{5000};

 private:
  bool process_and_close_socket(socket_t sock) override {
    bool ok = false;
    {
      DeadlineStream stream(sock, Clock::now() + request_deadline, write_timeout);
      bool closed = false;
      ok = process_request(stream, true, closed, nullptr);
    }
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return ok;
  }
};

}  // namespace

struct CommandServer::Impl {
  DeadlineServer server;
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
  server.request_deadline = limits.request_deadline;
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
