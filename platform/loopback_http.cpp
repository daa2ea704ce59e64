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
      : endpoint_(net::ip::address_v4::loopback(), static_cast<unsigned short>(port)),
        path_(path),
        connect_(connect_ms),
        read_(read_ms) {}

  error_code run(http::response<http::string_body>& answer) {
    stream_.expires_after(connect_);
    stream_.async_connect(endpoint_, [&](error_code ec) {
      if (ec) return finish(ec, "connect");
      send_request(answer);
    });
    ioc_.run();
    return outcome_;
  }

  const char* failed_stage() const { return stage_; }

 private:
  void send_request(http::response<http::string_body>& answer) {
    request_ = {http::verb::get, path_, 11};
    request_.set(http::field::host, "127.0.0.1:" + std::to_string(endpoint_.port()));
    request_.keep_alive(false);
    stream_.expires_after(connect_);
    http::async_write(stream_, request_, [&](error_code ec, std::size_t) {
      if (ec) return finish(ec, "send");
      stream_.expires_after(read_);
      http::async_read(stream_, buffer_, answer, [&](error_code rec, std::size_t) { finish(rec, "read"); });
    });
  }

  void finish(const error_code& ec, const char* stage) {
    outcome_ = ec;
    stage_ = stage;
    error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
  }

  net::io_context ioc_{1};
  beast::tcp_stream stream_{ioc_};
  const tcp::endpoint endpoint_;
  const std::string path_;
  const std::chrono::milliseconds connect_;
  const std::chrono::milliseconds read_;
  http::request<http::empty_body> request_;
  beast::flat_buffer buffer_;
  error_code outcome_;
  const char* stage_ = "";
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
