// On Boost.Beast, the library the WebSocket to the same endpoint uses, so
// the poll that runs at every start loads nothing more. Beast is included
// here only: it costs about 20 s of compile time per source file.
#include "platform/loopback_http.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>

namespace lw {

namespace {

namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace net = boost::asio;
using tcp = boost::asio::ip::tcp;
using error_code = boost::system::error_code;

// Runs the exchange's stages one after the other on the calling thread; each
// stage has its own time-out. Returns the first failure, or success.
class LoopbackExchange {
 public:
  LoopbackExchange(int port, const std::string& path, long connect_ms, long read_ms)
      : m_endpoint(net::ip::address_v4::loopback(), static_cast<unsigned short>(port)),
        m_path(path),
        m_connect(connect_ms),
        m_read(read_ms) {}

  error_code run(http::response<http::string_body>& answer) {
    m_stream.expires_after(m_connect);
    m_stream.async_connect(m_endpoint, [&](error_code ec) {
      if (ec) return finish(ec, "connect");
      send_request(answer);
    });
    m_ioc.run();
    return m_outcome;
  }

  const char* failed_stage() const { return m_stage; }

 private:
  void send_request(http::response<http::string_body>& answer) {
    m_request = {http::verb::get, m_path, 11};
    m_request.set(http::field::host, "127.0.0.1:" + std::to_string(m_endpoint.port()));
    m_request.keep_alive(false);
    m_stream.expires_after(m_connect);
    http::async_write(m_stream, m_request, [&](error_code ec, std::size_t) {
      if (ec) return finish(ec, "send");
      m_stream.expires_after(m_read);
      http::async_read(m_stream, m_buffer, answer, [&](error_code rec, std::size_t) { finish(rec, "read"); });
    });
  }

  void finish(const error_code& ec, const char* stage) {
    m_outcome = ec;
    m_stage = stage;
    error_code ignored;
    m_stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
  }

  net::io_context m_ioc{1};
  beast::tcp_stream m_stream{m_ioc};
  const tcp::endpoint m_endpoint;
  const std::string m_path;
  const std::chrono::milliseconds m_connect;
  const std::chrono::milliseconds m_read;
  http::request<http::empty_body> m_request;
  beast::flat_buffer m_buffer;
  error_code m_outcome;
  const char* m_stage = "";
};

}  // namespace

HttpResult LoopbackGet(int port, const std::string& path, long connect_timeout_ms, long read_timeout_ms) {
  HttpResult result;
  http::response<http::string_body> answer;
  LoopbackExchange exchange(port, path, connect_timeout_ms, read_timeout_ms);
  const error_code ec = exchange.run(answer);
  if (ec) {
    result.error = "GET http://127.0.0.1:" + std::to_string(port) + path + ": " + exchange.failed_stage() +
                   " failed: " + ec.message();
    return result;
  }
  result.status = static_cast<long>(answer.result_int());
  result.body = std::move(answer.body());
  if (result.status >= 400)
    result.error = "HTTP status " + std::to_string(result.status);
  else
    result.ok = true;
  return result;
}

}  // namespace lw
