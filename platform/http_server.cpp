// The command endpoint's server on Boost.Beast (already the WebSocket's
// library): a run then maps no HTTP server library of its own, and with it
// none of the TLS start-up such a library does when it is loaded, which the
// endpoint (plain HTTP on loopback) never uses. Beast is included here only:
// it costs about 20 s of compile time per source file.
//
// One io_context, run by the worker threads. Each connection carries one
// request: the whole of it (headers and body) must arrive by one deadline
// counted from the accept, so a client sending a byte now and then, or
// nothing, cannot hold a worker or a place for long. Open connections are
// capped, so a flood of them cannot take the descriptors the rest of the
// host needs. The handler runs on a worker thread and may block it.
#include "platform/http_server.h"

#include "base/log.h"

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstring>
#include <mutex>
#include <vector>
#include <boost/asio/strand.hpp>
#include <optional>
#include <thread>

namespace lw {

namespace {

namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace net = boost::asio;
using tcp = boost::asio::ip::tcp;
using error_code = boost::system::error_code;

constexpr auto kWriteTimeout = std::chrono::seconds(5);
// After a refusal the client may still be sending the request we did not
// read; reading it away a moment keeps the close from resetting the
// connection before the client has read our answer.
constexpr auto kDrainTime = std::chrono::seconds(1);
constexpr auto kStopDrainTime = std::chrono::milliseconds(100);
// The request line and the header block's own line ends, on top of the
// header fields the limits count.
constexpr std::size_t kRequestLineAllowance = 8 * 1024;
constexpr std::size_t kReadChunk = 16 * 1024;
// How long the accept loop rests after a failed accept. The connection
// waits in the listen queue meanwhile; accepting again at once would only
// fail again (out of descriptors) and keep a processor busy doing it.
constexpr auto kAcceptRetry = std::chrono::milliseconds(100);

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// %XX sequences of the path; '+' stays itself in a path.
std::string DecodePath(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '%' && i + 2 < path.size() && HexValue(path[i + 1]) >= 0 && HexValue(path[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(path[i + 1]) * 16 + HexValue(path[i + 2]));
      i += 2;
    } else {
      out += path[i];
    }
  }
  return out;
}

std::size_t HeaderBytes(const http::fields& fields) {
  std::size_t total = 0;
  for (const auto& field : fields) total += field.name_string().size() + field.value().size() + 4;  // ": " CR LF
  return total;
}

std::optional<std::string> FieldOf(const http::fields& fields, std::string_view name) {
  const auto found = fields.find(beast::string_view(name.data(), name.size()));
  if (found == fields.end()) return std::nullopt;
  return std::string(found->value());
}

HttpRequestData ToRequestData(const http::request<http::string_body>& req, const tcp::socket& socket) {
  HttpRequestData data;
  data.method = std::string(req.method_string());
  const std::string_view target(req.target().data(), req.target().size());
  const auto q = target.find('?');
  data.path = DecodePath(target.substr(0, q));
  if (q != std::string_view::npos) data.query = std::string(target.substr(q + 1));
  data.body = req.body();
  data.origin = FieldOf(req, "Origin");
  data.sec_fetch_site = FieldOf(req, "Sec-Fetch-Site");
  data.authorization = FieldOf(req, "Authorization").value_or("");
  data.host = FieldOf(req, "Host");
  error_code ec;
  const auto local = socket.local_endpoint(ec);
  if (!ec) data.local_address = local.address().to_string();
  return data;
}

using Response = http::response<http::string_body>;

Response StatusOnly(int status) {
  Response res{static_cast<http::status>(status), 11};
  res.keep_alive(false);
  res.prepare_payload();
  return res;
}

Response ToResponse(const HttpReplyData& reply) {
  if (!reply.handled) return StatusOnly(CommandServer::kRefusedStatus);
  Response res{static_cast<http::status>(reply.status), 11};
  for (const auto& [name, value] : reply.headers) res.set(name, value);
  if (!reply.content_type.empty()) res.set(http::field::content_type, reply.content_type);
  res.body() = reply.body;
  res.keep_alive(false);
  res.prepare_payload();
  return res;
}

// The status a begun request whose read failed is answered with; 0 = close
// without an answer.
int StatusForReadError(const error_code& ec) {
  if (ec == http::error::header_limit) return 431;
  if (ec == http::error::body_limit) return 413;
  if (ec.category() == http::make_error_code(http::error::bad_target).category()) return 400;
  return 0;
}

struct Shared {
  HttpHandler handler;
  CommandServer::Limits limits;
  std::function<void()> connection_ended;  // any thread, from a connection's destructor
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, const Shared& shared)
      : stream_(std::move(socket)), shared_(shared), deadline_(stream_.get_executor()) {
    parser_.header_limit(static_cast<std::uint32_t>(
        std::min<std::size_t>(shared.limits.max_header_bytes + kRequestLineAllowance, UINT32_MAX)));
    parser_.body_limit(shared.limits.max_body_bytes);
  }

  net::any_io_executor executor() { return stream_.get_executor(); }

  ~Connection() { shared_.connection_ended(); }

  void start() {
    if (stopping_) return close();
    reading_ = true;
    deadline_.expires_after(shared_.limits.request_deadline);
    deadline_.async_wait([self = shared_from_this()](error_code ec) {
      if (ec) return;
      self->expired_ = true;
      self->cut_reading();
    });
    read_more();
  }

  // From any thread, when the server stops: a connection still waiting for
  // its request is let go at once (a begun request is answered 503, the
  // server's refusal) rather than held to its deadline; one whose request
  // is being answered finishes.
  void cancel_reading() {
    net::post(stream_.get_executor(), [self = shared_from_this()] {
      self->stopping_ = true;
      self->cut_reading();
    });
  }

 private:
  // Ends the request's read without closing the socket, so the refusal can
  // still be written. Shutting the receiving side also ends a read the
  // parser has yet to start between two of its steps, which a cancel alone
  // would miss; the stream's own time-out is no use here, as it closes the
  // socket and does not reach a read already waiting.
  void cut_reading() {
    if (!reading_) return;
    error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_receive, ignored);
    stream_.socket().cancel(ignored);
  }

  void read_more() {
    stream_.async_read_some(buffer_.prepare(kReadChunk), [self = shared_from_this()](error_code ec, std::size_t n) {
      self->on_read(ec, n);
    });
  }

  void on_read(error_code ec, std::size_t n) {
    buffer_.commit(n);
    if (ec == net::error::eof) ec = parser_.got_some() ? http::error::partial_message : http::error::end_of_stream;
    if (ec) return fail_read(ec);
    parse();
  }

  // Feeds what has arrived to the parser, stopping once at the end of the
  // header so it can be checked before any of the body is taken. The parser
  // is fed here rather than through Beast's read operations so that what it
  // throws lands in this connection: Beast keeps a field's length in 16 bits
  // and throws std::length_error on a longer name or value (a single cookie
  // header can be that long) instead of reporting an error, which thrown
  // inside its own read would leave the worker's run().
  void parse() {
    const bool had_header = parser_.is_header_done();
    error_code ec;
    try {
      while (!ec && buffer_.size() > 0 && !parser_.is_done()) {
        const std::size_t used = parser_.put(buffer_.data(), ec);
        buffer_.consume(used);
        if (used == 0 || (!had_header && parser_.is_header_done())) break;
      }
    } catch (const std::length_error&) {
      ec = http::error::header_limit;
    }
    if (ec == http::error::need_more) ec = {};
    if (ec) return fail_read(ec);
    if (!had_header && parser_.is_header_done()) return on_header();
    if (parser_.is_done()) return on_request();
    read_more();
  }

  void on_header() {
    if (HeaderBytes(parser_.get()) > shared_.limits.max_header_bytes) {
      end_reading();
      return answer(StatusOnly(431), true);
    }
    if (!parser_.is_done() && beast::iequals(parser_.get()[http::field::expect], "100-continue")) {
      // The client waits for leave to send its body.
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      net::async_write(stream_, net::buffer(kContinue.data(), kContinue.size()),
                       [self = shared_from_this()](error_code wec, std::size_t) {
        if (wec) return self->close();
        self->parse();
      });
      return;
    }
    parse();
  }

  void end_reading() {
    reading_ = false;
    deadline_.cancel();
  }

  void fail_read(const error_code& ec) {
    end_reading();
    // The parser takes nothing of a header until the whole of it is there:
    // the bytes waiting in the buffer say whether a request had begun.
    error_code ignored;
    const bool began = parser_.got_some() || buffer_.size() > 0 || stream_.socket().available(ignored) > 0;
    const int status = !began     ? 0
                       : stopping_ ? CommandServer::kRefusedStatus
                       : expired_  ? 400
                                    : StatusForReadError(ec);
    if (status == 0) return close();
    answer(StatusOnly(status), true);
  }

  void on_request() {
    end_reading();
    Response res;
    try {
      res = ToResponse(shared_.handler(ToRequestData(parser_.get(), stream_.socket())));
    } catch (...) {
      // The handler reports its own failures; the client still gets an answer.
      res = StatusOnly(500);
    }
    answer(std::move(res), false);
  }

  void answer(Response res, bool request_unread) {
    response_ = std::move(res);
    stream_.expires_after(kWriteTimeout);
    http::async_write(stream_, response_, [self = shared_from_this(), request_unread](error_code ec, std::size_t) {
      if (ec || !request_unread) return self->close();
      self->drain();
    });
  }

  void drain() {
    error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.expires_after(stopping_ ? kStopDrainTime : kDrainTime);
    stream_.async_read_some(net::buffer(drain_), [self = shared_from_this()](error_code ec, std::size_t) {
      if (ec) return self->close();
      self->drain_more();
    });
  }

  void drain_more() {
    stream_.async_read_some(net::buffer(drain_), [self = shared_from_this()](error_code ec, std::size_t) {
      if (ec) return self->close();
      self->drain_more();
    });
  }

  void close() {
    error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.socket().close(ignored);
  }

  beast::tcp_stream stream_;
  const Shared& shared_;
  beast::flat_buffer buffer_;
  http::request_parser<http::string_body> parser_;
  Response response_;
  char drain_[4096];
  net::steady_timer deadline_;  // the whole request's, from the accept
  // On the connection's strand:
  bool reading_ = false;
  bool stopping_ = false;
  bool expired_ = false;
};

}  // namespace

struct CommandServer::Impl {
  Shared shared;
  std::atomic<bool> stopped{false};  // before the context: its destruction may still end connections
  net::io_context ioc;
  // The accept loop, its counts and the stop's close run on this strand:
  // the acceptor is not safe to use from two workers at once.
  tcp::acceptor acceptor{net::make_strand(ioc)};
  net::steady_timer accept_retry{acceptor.get_executor()};
  int port = 0;
  std::vector<std::thread> workers;
  std::mutex lock;
  std::vector<std::weak_ptr<Connection>> connections;  // guarded by lock
  // On the acceptor's strand:
  std::size_t open_connections = 0;  // accepted and not yet ended
  bool accepting = false;            // an accept or its retry is pending
  bool accept_failing = false;       // since the last accept that worked

  void accept_next() {
    // At the cap further clients wait in the listen queue, where they hold
    // none of the process's descriptors, until a connection ends.
    accepting = acceptor.is_open() && open_connections < shared.limits.max_connections;
    if (!accepting) return;
    // Each connection on a strand of its own: its handlers never run at once,
    // while the workers serve different connections side by side.
    acceptor.async_accept(net::make_strand(ioc), [this](error_code ec, tcp::socket socket) {
      if (ec == net::error::operation_aborted || !acceptor.is_open()) {
        accepting = false;
        return;
      }
      if (ec) return retry_accept_later(ec);
      if (accept_failing) {
        accept_failing = false;
        WriteLog("HTTPServer: accepting connections again");
      }
      start_connection(std::move(socket));
      accept_next();
    });
  }

  void retry_accept_later(const error_code& ec) {
    if (!accept_failing) {
      accept_failing = true;
      WriteLog("HTTPServer: cannot accept a connection (" + ec.message() + "); trying again every " +
               std::to_string(kAcceptRetry.count()) + " ms");
    }
    accept_retry.expires_after(kAcceptRetry);
    accept_retry.async_wait([this](error_code wec) {
      accepting = false;
      if (!wec) accept_next();
    });
  }

  void connection_ended() {
    // After the stop nothing accepts any more, and the context may be going.
    if (stopped) return;
    net::post(acceptor.get_executor(), [this] {
      --open_connections;
      if (!accepting) accept_next();
    });
  }

  void start_connection(tcp::socket socket) {
    ++open_connections;  // undone by the connection's destructor, whatever happens to it
    auto connection = std::make_shared<Connection>(std::move(socket), shared);
    {
      // Under the lock stop() cancels with: a connection accepted after that
      // is closed here rather than left reading until its deadline.
      std::lock_guard<std::mutex> g(lock);
      if (stopped) return;
      std::erase_if(connections, [](const auto& c) { return c.expired(); });
      connections.push_back(connection);
      // Queued on the connection's strand before any cancel can be.
      net::post(connection->executor(), [connection] { connection->start(); });
    }
  }

  void cancel_reading() {
    std::lock_guard<std::mutex> g(lock);
    for (const auto& c : connections)
      if (auto connection = c.lock()) connection->cancel_reading();
  }

  // A worker's loop. Whatever a connection's handling throws ends that
  // handling only: the connection closes once none of its handlers is left
  // (at the latest at its deadline), and the worker goes back to serving
  // the others.
  void serve() {
    for (;;) {
      try {
        ioc.run();
        return;
      } catch (const std::exception& e) {
        WriteLog(std::string("HTTPServer: a connection failed: ") + e.what());
      } catch (...) {
        WriteLog("HTTPServer: a connection failed");
      }
    }
  }

  void listen(const std::string& address, int wanted_port) {
    error_code ec;
    const auto ip = net::ip::make_address(address, ec);
    if (ec) throw std::runtime_error("HTTP server cannot listen on " + address + ":" + std::to_string(wanted_port) +
                                     " (" + ec.message() + ")");
    const tcp::endpoint endpoint(ip, static_cast<unsigned short>(wanted_port));
    // SO_REUSEADDR only: SO_REUSEPORT would let a second process bind the
    // same port and silently share its requests.
    if (!acceptor.open(endpoint.protocol(), ec) && !acceptor.set_option(tcp::acceptor::reuse_address(true), ec) &&
        !acceptor.bind(endpoint, ec) && !acceptor.listen(net::socket_base::max_listen_connections, ec)) {
      port = acceptor.local_endpoint().port();
      return;
    }
    const std::string what =
        "HTTP server cannot listen on " + address + ":" + std::to_string(wanted_port) + " (" + ec.message() + ")";
    if (ec == net::error::address_in_use) throw AddressInUse(what);
    throw std::runtime_error(what);
  }
};

CommandServer::CommandServer(const std::string& address, int port, HttpHandler handler)
    : CommandServer(address, port, std::move(handler), Limits{}) {}

CommandServer::CommandServer(const std::string& address, int port, HttpHandler handler, Limits limits)
    : m(std::make_unique<Impl>()) {
  m->shared.handler = std::move(handler);
  m->shared.limits = limits;
  m->shared.connection_ended = [impl = m.get()] { impl->connection_ended(); };
  m->listen(address, port);
  net::post(m->acceptor.get_executor(), [impl = m.get()] { impl->accept_next(); });
  const int threads = limits.worker_threads > 0 ? limits.worker_threads : 1;
  for (int i = 0; i < threads; ++i) m->workers.emplace_back([impl = m.get()] { impl->serve(); });
}

CommandServer::~CommandServer() { stop(); }

int CommandServer::port() const { return m->port; }

void CommandServer::stop() {
  if (!m || m->stopped.exchange(true)) return;
  // Closing the acceptor ends the accept loop and connections still waiting
  // for their request are closed; requests being answered finish (bounded
  // by the handler and the write time-out), then the context runs out of work.
  net::post(m->acceptor.get_executor(), [impl = m.get()] {
    error_code ignored;
    impl->acceptor.close(ignored);
    impl->accept_retry.cancel();
  });
  m->cancel_reading();
  for (auto& worker : m->workers)
    if (worker.joinable()) worker.join();
}

}  // namespace lw
