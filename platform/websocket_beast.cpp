// The client WebSocket on Boost.Beast. Beast is included here only: it costs
// about 20 s of compile time per source file.
//
// One thread touches the stream (Beast answers pings and close frames from
// inside its read operation, so a second thread calling into the stream
// would race with it). Either the connection owns an io_context run by an
// I/O thread of its own, or it lives on the window thread's loop, whose
// thread sleeps in the loop's io_context: then a reply is read by the very
// thread that waits for it, with no thread switch on the way in or out,
// which is most of a round trip's cost on the host's side. Other threads
// post work to the I/O thread: a sender queues its text and goes on at once;
// a continuous read loop moves every whole message into a queue that
// receive() pops, or straight to the receiver once one is attached. A write
// that fails ends the connection, so the failure reaches whoever receives.
//
// This file is built twice. The program's build opens ws:// only and links
// no TLS library: mapping OpenSSL costs every host about 1.7 MB, and the
// browser's endpoint is plain ws:// on loopback. Built with LW_WEBSOCKET_TLS
// it is the TLS module (lanternworks-tls.so), loaded by the first wss://
// connection (platform/tls_module.cpp).
#include "platform/websocket.h"
#include "platform/event_loop_io.h"
#include "platform/tls_module.h"

#if LW_WEBSOCKET_TLS
#include <openssl/err.h>
#include <openssl/ssl.h>
#endif

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#if LW_WEBSOCKET_TLS
#include <boost/asio/ssl.hpp>
#endif
#include <boost/beast/core.hpp>
#if LW_WEBSOCKET_TLS
#include <boost/beast/ssl.hpp>
#endif
#include <boost/beast/websocket.hpp>
#if LW_WEBSOCKET_TLS
#include <boost/beast/websocket/ssl.hpp>
#endif
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

namespace lw {

namespace {

namespace beast = boost::beast;
namespace net = boost::asio;
#if LW_WEBSOCKET_TLS
namespace ssl = boost::asio::ssl;
using TlsContext = ssl::context;
#else
struct TlsContext {};  // never made: this build has no TLS
#endif
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;
using error_code = boost::system::error_code;

constexpr auto kStageTimeout = std::chrono::seconds(30);  // each of connect, TLS, upgrade
constexpr auto kSendTimeout = std::chrono::seconds(30);
// How long close() waits for the peer to answer our close frame before it
// drops the connection; Chromium answers within milliseconds.
constexpr auto kCloseGrace = std::chrono::seconds(2);
constexpr const char* kUserAgent = "CdpClient/1.0";

// Whole messages from the I/O thread to whoever calls receive(), or, once a
// receiver is attached, straight to it. The receiver is called under the
// lock: that keeps its calls one at a time and in order, whichever thread
// ends the connection.
class Inbound {
 public:
  // False: the receiver asked to hold further messages.
  bool push(std::string message) {
    {
      std::lock_guard<std::mutex> g(lock_);
      if (state_ != State::Open) return true;
      if (receiver_) return !receiver_->message || receiver_->message(std::move(message));
      items_.push_back(std::move(message));
    }
    changed_.notify_one();
    return true;
  }

  // No more messages: receive() drains what is queued, then returns "".
  void finish() { end(State::Ended, 0, {}); }
  // Like finish(), but receive() then throws WebSocketError.
  void fail(int32_t code, std::string what) { end(State::Failed, code, std::move(what)); }

  std::string pop() {
    std::unique_lock<std::mutex> g(lock_);
    changed_.wait(g, [&] { return ready(); });
    return take();
  }

  // On the thread that does the I/O: runs it until a message or the end.
  std::string pop_serving(net::io_context& io) {
    for (;;) {
      {
        std::lock_guard<std::mutex> g(lock_);
        if (ready()) return take();
      }
      // The slice bounds how late an end from another thread is seen.
      io.run_one_for(std::chrono::milliseconds(50));
    }
  }

  // Caller holds lock_.
  std::string take() {
    if (!items_.empty()) {
      std::string message = std::move(items_.front());
      items_.pop_front();
      return message;
    }
    if (state_ == State::Failed) throw WebSocketError(error_, code_);
    return {};
  }

  void attach(WebSocketReceiver receiver) {
    {
      std::lock_guard<std::mutex> g(lock_);
      if (receiver_) return;
      receiver_.emplace(std::move(receiver));
      for (std::string& message : items_)
        if (receiver_->message) receiver_->message(std::move(message));
      items_.clear();
      if (state_ != State::Open) tell_end();
    }
    changed_.notify_all();
  }

 private:
  enum class State { Open, Ended, Failed };
  bool ready() const { return !items_.empty() || state_ != State::Open || receiver_; }
  void end(State state, int32_t code, std::string what) {
    {
      std::lock_guard<std::mutex> g(lock_);
      if (state_ != State::Open) return;
      state_ = state;
      code_ = code;
      error_ = std::move(what);
      if (receiver_) tell_end();
    }
    changed_.notify_all();
  }
  void tell_end() {
    if (receiver_->ended) receiver_->ended(state_ == State::Failed ? code_ : 0, error_);
    // What the receiver holds goes now, not with the connection.
    receiver_->message = nullptr;
    receiver_->ended = nullptr;
  }

  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<std::string> items_;                // guarded by lock_
  std::optional<WebSocketReceiver> receiver_;    // guarded by lock_
  State state_ = State::Open;                    // guarded by lock_
  int32_t code_ = 0;                             // guarded by lock_
  std::string error_;                            // guarded by lock_
};

// Errors that mean "the connection is over" rather than "something broke":
// the reader treats them as the peer closing.
bool IsOrderlyEnd(const error_code& ec) {
  return ec == websocket::error::closed || ec == net::error::eof ||
         ec == net::error::operation_aborted || ec == net::error::connection_reset ||
         ec == net::error::connection_aborted || ec == net::error::broken_pipe ||
         ec == net::error::not_connected || ec == net::error::bad_descriptor ||
#if LW_WEBSOCKET_TLS
         ec == ssl::error::stream_truncated ||
#endif
         ec == beast::error::timeout;
}

// A failure code in the HRESULT style the host logs: top bit set, facility
// 7, the error's own value below.
int32_t FailureCode(const error_code& ec) {
  return static_cast<int32_t>(0x80070000u | (static_cast<uint32_t>(ec.value()) & 0xFFFFu));
}

// A refused upgrade comes back as a WebSocket-category error (status other
// than 101, missing or wrong upgrade headers); anything else means the HTTP
// exchange itself did not complete.
WsConnectStage HandshakeStage(const error_code& ec) {
  return ec.category() == make_error_code(websocket::error::upgrade_declined).category()
             ? WsConnectStage::Upgrade
             : WsConnectStage::Handshake;
}

std::string HostHeader(const std::string& host, uint16_t port, bool secure) {
  const uint16_t default_port = secure ? 443 : 80;
  return port == default_port ? host : host + ":" + std::to_string(port);
}

#if LW_WEBSOCKET_TLS
std::shared_ptr<ssl::context> MakeTlsContext() {
  auto ctx = std::make_shared<ssl::context>(ssl::context::tls_client);
  SSL_CTX_set_min_proto_version(ctx->native_handle(), TLS1_2_VERSION);
  ctx->set_verify_mode(ssl::verify_peer);
  const char* ca_file = std::getenv("LW_WS_CAFILE");
  error_code ec;
  if (ca_file && *ca_file)
    ctx->load_verify_file(ca_file, ec);
  else
    ctx->set_default_verify_paths(ec);
  if (ec) throw WebSocketConnectError(WsConnectStage::Tls, "TLS trust store: " + ec.message());
  return ctx;
}
#endif

template <class NextLayer>
class BeastWebSocket final : public WebSocketClient {
 public:
  using Stream = websocket::stream<NextLayer>;

  // Plain connection, on the given loop's io_context (run by the calling
  // thread) or, when none is given, on an I/O thread of its own.
  explicit BeastWebSocket(net::io_context* loop)
      : own_ioc_(loop ? nullptr : std::make_unique<net::io_context>(1)),
        ioc_(loop ? *loop : *own_ioc_),
        ws_(ioc_) {
    if (loop) loop_thread_ = std::this_thread::get_id();
  }
  // TLS connection, with an I/O thread; the context outlives the stream.
  explicit BeastWebSocket(std::shared_ptr<TlsContext> tls)
      : tls_(std::move(tls)), own_ioc_(std::make_unique<net::io_context>(1)), ioc_(*own_ioc_), ws_(ioc_, *tls_) {}

  ~BeastWebSocket() override {
    close();
    // On a shared loop, handlers of ours may still be queued; they find this.
    life_.reset();
  }

  // Runs the connect chain on the calling thread, then hands the stream to
  // the I/O thread. Throws WebSocketConnectError.
  void connect(const std::string& host, uint16_t port, const std::string& path, bool secure) {
    host_ = host;
    host_header_ = HostHeader(host, port, secure);
    path_ = path;
    start_resolve(port);
    // Until the chain has finished (every stage is timed). A failed
    // handshake can leave Beast's handshake timer queued, so this must not
    // wait for the context to run out of work.
    while (!connect_done_ && ioc_.run_one()) {
    }
    if (!connect_done_) connect_failed(WsConnectStage::Connect, net::error::operation_aborted);
    if (connect_error_) {
      closed_ = true;
      dead_ = true;
      inbound_.finish();
      throw *connect_error_;
    }
    start_read();
    if (on_loop()) return;
    // Keeps the thread alive after the read loop has ended, for close().
    work_.emplace(ioc_.get_executor());
    io_thread_ = std::thread([this] { ioc_.run(); });
  }

  void send_text(const std::string& text) override {
    if (dead_) throw std::runtime_error("WebSocket is closed");
    // On its own thread the write starts in this call, so a caller that
    // blocks next has usually sent already.
    if (on_io_thread())
      queue_write(std::string(text));
    else
      net::post(ioc_, [this, life = alive(), text]() mutable {
        if (!life.expired()) queue_write(std::move(text));
      });
  }

  std::string receive() override {
    return on_io_thread() ? inbound_.pop_serving(ioc_) : inbound_.pop();
  }

  void deliver_to(WebSocketReceiver receiver) override { inbound_.attach(std::move(receiver)); }

  void resume_reading() override {
    on_io([this] {
      if (!read_paused_ || read_ended_io_) return;
      read_paused_ = false;
      start_read();
    });
  }

  void flush(std::chrono::milliseconds limit) override {
    if (!on_io_thread()) return;
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!writes_.empty() && !write_failed_ && std::chrono::steady_clock::now() < until)
      ioc_.run_one_until(until);
  }

  void shutdown() override {
    dead_ = true;
    inbound_.finish();
    if (!closed_) on_io([this] { begin_close(); });
  }

  void close() override {
    dead_ = true;
    if (closed_.exchange(true)) return;
    inbound_.finish();
    if (on_loop()) return close_on_loop();
    if (!io_thread_.joinable()) return;
    net::post(ioc_, [this] { begin_close(); });
    wait_for_read_end(kCloseGrace);
    net::post(ioc_, [this] {
      close_socket();
      ioc_.stop();
    });
    io_thread_.join();
  }

 private:
  // --- connect chain (calling thread, before the I/O thread exists) ---

  void start_resolve(uint16_t port) {
    error_code ec;
    const net::ip::address address = net::ip::make_address(host_, ec);
    if (!ec) {
      start_connect({tcp::endpoint(address, port)});
      return;
    }
    resolver_.emplace(ioc_);
    resolver_->async_resolve(host_, std::to_string(port),
                              [this](error_code rec, const tcp::resolver::results_type& results) {
                                if (rec) return connect_failed(WsConnectStage::Resolve, rec);
                                start_connect({results.begin(), results.end()});
                              });
  }

  void start_connect(std::vector<tcp::endpoint> endpoints) {
    endpoints_ = std::move(endpoints);
    auto& tcp_layer = beast::get_lowest_layer(ws_);
    tcp_layer.expires_after(kStageTimeout);
    tcp_layer.async_connect(endpoints_, [this](error_code ec, const tcp::endpoint&) {
      if (ec) return connect_failed(WsConnectStage::Connect, ec);
      beast::get_lowest_layer(ws_).socket().set_option(tcp::no_delay(true), ec);
      start_tls();
    });
  }

  void start_tls() {
    if constexpr (std::is_same_v<NextLayer, beast::tcp_stream>) {
      start_upgrade();
    } else {
#if LW_WEBSOCKET_TLS
      // SNI carries names only, never an address literal.
      error_code ec;
      net::ip::make_address(host_, ec);
      if (ec && !SSL_set_tlsext_host_name(ws_.next_layer().native_handle(), host_.c_str()))
        return connect_failed(WsConnectStage::Tls, error_code(static_cast<int>(::ERR_get_error()),
                                                              net::error::get_ssl_category()));
      // The certificate must carry the name or address we connected to.
      ws_.next_layer().set_verify_callback(ssl::host_name_verification(host_));
      ws_.next_layer().async_handshake(ssl::stream_base::client, [this](error_code ec) {
        if (ec) return connect_failed(WsConnectStage::Tls, ec);
        start_upgrade();
      });
#endif
    }
  }

  void start_upgrade() {
    // The WebSocket layer times its own handshakes from here on; reads must
    // never time out, since the browser can be silent for hours.
    beast::get_lowest_layer(ws_).expires_never();
    websocket::stream_base::timeout limits{};
    limits.handshake_timeout = kStageTimeout;
    limits.idle_timeout = websocket::stream_base::none();
    limits.keep_alive_pings = false;
    ws_.set_option(limits);
    // The browser refuses (403) a handshake with an Origin it does not
    // allow, so the request carries Beast's required fields and our agent
    // name only.
    ws_.set_option(websocket::stream_base::decorator([](websocket::request_type& req) {
      req.set(beast::http::field::user_agent, kUserAgent);
    }));
    ws_.async_handshake(upgrade_response_, host_header_, path_, [this](error_code ec) {
      if (ec) return connect_failed(HandshakeStage(ec), ec);
      configure_open_stream();
      connect_done_ = true;
    });
  }

  void configure_open_stream() {
    websocket::stream_base::timeout limits{};
    limits.handshake_timeout = kCloseGrace;  // now only the closing handshake
    limits.idle_timeout = websocket::stream_base::none();
    limits.keep_alive_pings = false;
    ws_.set_option(limits);
    ws_.read_message_max(0);  // screenshots and PDFs arrive as one text of many MB
    ws_.auto_fragment(false);
    ws_.write_buffer_bytes(64 * 1024);
    ws_.text(true);
  }

  void connect_failed(WsConnectStage stage, const error_code& ec) {
    connect_done_ = true;
    connect_error_.emplace(stage, ec.message());
    error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

  bool on_loop() const { return own_ioc_ == nullptr; }
  // True on the loop's thread for a connection that lives on a loop.
  bool on_io_thread() const { return on_loop() && std::this_thread::get_id() == loop_thread_; }
  std::weak_ptr<void> alive() const { return life_; }

  // Runs `work` on the I/O thread: now when called there.
  template <class Work>
  void on_io(Work work) {
    if (on_io_thread()) return work();
    net::post(ioc_, [life = alive(), work = std::move(work)]() mutable {
      if (!life.expired()) work();
    });
  }

  // The loop's thread. The loop goes on after this connection: its own
  // handlers still queued there find it gone (life_) and do nothing.
  void close_on_loop() {
    if (!on_io_thread()) {
      // Closed from another thread: the loop's thread does the closing.
      net::post(ioc_, [this, life = alive()] {
        if (!life.expired()) close_socket();
      });
      return;
    }
    begin_close();
    const auto until = std::chrono::steady_clock::now() + kCloseGrace;
    while (!read_ended_io_ && std::chrono::steady_clock::now() < until) ioc_.run_one_until(until);
    close_socket();
  }

  void close_socket() {
    error_code ignored;
    send_timer_.cancel();
    auto& socket = beast::get_lowest_layer(ws_).socket();
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
  }

  // --- I/O thread ---

  void start_read() {
    read_text_.clear();
    read_buffer_.emplace(read_text_);
    ws_.async_read(*read_buffer_, [this, life = alive()](error_code ec, std::size_t) {
      if (!life.expired()) on_read(ec);
    });
  }

  void on_read(const error_code& ec) {
    if (ec) {
      end_connection(ec, "WebSocket read: ");
      mark_read_end();
      return;
    }
    read_buffer_.reset();
    const bool more = inbound_.push(std::move(read_text_));
    read_text_ = std::string();
    // A close under way needs the read loop to see the peer's answer.
    if (more || close_started_)
      start_read();
    else
      read_paused_ = true;
  }

  // Sends can no longer fail at the sender, so the end of the connection is
  // what tells of a failed one; sends and receives stop together.
  void end_connection(const error_code& ec, const char* what) {
    dead_ = true;
    if (IsOrderlyEnd(ec))
      inbound_.finish();
    else
      inbound_.fail(FailureCode(ec), what + ec.message());
  }

  void queue_write(std::string text) {
    // Once the connection ends or closes, its end has been told instead.
    if (write_failed_ || close_wanted_ || close_started_ || read_ended_io_) return;
    writes_.push_back(std::move(text));
    if (writes_.size() == 1) write_next();
  }

  void write_next() {
    write_began_ = std::chrono::steady_clock::now();
    ws_.async_write(net::buffer(writes_.front()), [this, life = alive()](error_code ec, std::size_t) {
      if (life.expired()) return;
      if (!write_failed_ && ec) write_failed(ec, "WebSocket send: ");
      if (write_failed_) {
        writes_.clear();  // only now: the write has let go of its text
        return;
      }
      writes_.pop_front();
      if (!writes_.empty())
        write_next();
      else if (close_wanted_)
        begin_close();
    });
    arm_send_timer();
  }

  // A peer that stops reading would hold the queue for ever, so a write
  // that takes kSendTimeout fails. One timer serves a whole run of writes:
  // arming one per write cost a system call or two each.
  void arm_send_timer() {
    if (send_timer_armed_) return;
    send_timer_armed_ = true;
    send_timer_.expires_at(write_began_ + kSendTimeout);
    send_timer_.async_wait([this, life = alive()](error_code ec) {
      if (life.expired()) return;
      send_timer_armed_ = false;
      if (ec || write_failed_ || writes_.empty()) return;  // no write under way
      if (std::chrono::steady_clock::now() - write_began_ >= kSendTimeout)
        return write_failed(net::error::timed_out, "WebSocket send timed out: ");
      arm_send_timer();  // a later write is under way: its own deadline
    });
  }

  // The stream is unusable after a failed write: the read is ended with it.
  void write_failed(const error_code& ec, const char* what) {
    write_failed_ = true;
    end_connection(ec, what);
    close_socket();
  }

  void begin_close() {
    if (close_started_ || read_ended_io_ || write_failed_) return;
    // What was sent before the close goes out first.
    if (!writes_.empty()) {
      close_wanted_ = true;
      return;
    }
    close_started_ = true;
    // A held read loop must run to see the peer's answer.
    if (read_paused_) {
      read_paused_ = false;
      start_read();
    }
    ws_.async_close(websocket::close_code::normal, [](error_code) {
      // The read loop sees the peer's answer (or the time-out) and ends.
    });
  }

  void mark_read_end() {
    read_ended_io_ = true;
    {
      std::lock_guard<std::mutex> g(read_end_lock_);
      read_ended_ = true;
    }
    read_end_changed_.notify_all();
  }

  void wait_for_read_end(std::chrono::steady_clock::duration limit) {
    std::unique_lock<std::mutex> g(read_end_lock_);
    read_end_changed_.wait_for(g, limit, [&] { return read_ended_; });
  }

  std::shared_ptr<TlsContext> tls_;  // null for ws://
  // Null when the connection lives on a loop, whose thread is loop_thread_.
  const std::unique_ptr<net::io_context> own_ioc_;
  net::io_context& ioc_;
  std::thread::id loop_thread_;        // set once, before any I/O
  // Our handlers hold it weakly: on a shared loop they can outlive us.
  std::shared_ptr<int> life_ = std::make_shared<int>(0);
  Stream ws_;                          // I/O thread only once connected
  std::optional<tcp::resolver> resolver_;
  std::vector<tcp::endpoint> endpoints_;
  websocket::response_type upgrade_response_;
  bool connect_done_ = false;
  std::optional<WebSocketConnectError> connect_error_;
  std::string host_, host_header_, path_;

  std::string read_text_;  // I/O thread only: the message being read
  std::optional<net::dynamic_string_buffer<char, std::char_traits<char>, std::allocator<char>>>
      read_buffer_;                                 // I/O thread only
  std::deque<std::string> writes_;                  // I/O thread only; the front is being written
  net::steady_timer send_timer_{ioc_};             // I/O thread only
  bool send_timer_armed_ = false;                   // I/O thread only
  std::chrono::steady_clock::time_point write_began_;  // I/O thread only: of the write under way
  bool read_paused_ = false;                        // I/O thread only: the receiver holds reading
  bool write_failed_ = false;                       // I/O thread only
  bool close_wanted_ = false;                       // I/O thread only: once the writes are out
  bool close_started_ = false;                      // I/O thread only
  bool read_ended_io_ = false;                      // I/O thread only

  Inbound inbound_;            // any thread
  std::atomic<bool> closed_{false};
  std::atomic<bool> dead_{false};  // sends are refused: ended, failed, shut down or closed
  std::mutex read_end_lock_;
  std::condition_variable read_end_changed_;
  bool read_ended_ = false;    // guarded by read_end_lock_
  std::optional<net::executor_work_guard<net::io_context::executor_type>> work_;
  std::thread io_thread_;
};

#if !LW_WEBSOCKET_TLS
// The test seam of the transport: tests install a scripted socket for every
// connection the code under test opens, wherever it opens it, so the one
// factory belongs to the process rather than to an owner.
struct FactorySeam {
  std::mutex lock;
  WebSocketFactory factory;  // guarded by lock; empty: the real transport
};

FactorySeam& TheFactorySeam() {
  static FactorySeam seam;
  return seam;
}

#endif

}  // namespace

#if LW_WEBSOCKET_TLS

}  // namespace lw

// The module's one entry point; the program finds it by this name.
extern "C" __attribute__((visibility("default"))) lw::WebSocketClient* lw_open_tls_websocket(
    const std::string& host, uint16_t port, const std::string& path) {
  auto client = std::make_unique<lw::BeastWebSocket<lw::beast::ssl_stream<lw::beast::tcp_stream>>>(
      lw::MakeTlsContext());
  client->connect(host, port, path, true);
  return client.release();
}

#else

std::unique_ptr<WebSocketClient> OpenWebSocket(const std::string& host, uint16_t port,
                                               const std::string& path, bool secure, WebSocketHome home) {
  WebSocketFactory factory;
  {
    FactorySeam& seam = TheFactorySeam();
    std::lock_guard<std::mutex> g(seam.lock);
    factory = seam.factory;
  }
  if (factory) return factory(host, port, path, secure, home);
  return OpenTransportWebSocket(host, port, path, secure, home);
}

std::unique_ptr<WebSocketClient> OpenTransportWebSocket(const std::string& host, uint16_t port,
                                                        const std::string& path, bool secure, WebSocketHome home) {
  if (secure) return OpenTlsWebSocket(host, port, path);
  EventLoop& loop = EventLoop::instance();
  const bool on_loop = home == WebSocketHome::WindowLoop && loop.on_window_thread();
  auto client = std::make_unique<BeastWebSocket<beast::tcp_stream>>(on_loop ? &LoopIoContext(loop) : nullptr);
  client->connect(host, port, path, secure);
  return client;
}

void SetWebSocketFactoryForTesting(WebSocketFactory factory) {
  FactorySeam& seam = TheFactorySeam();
  std::lock_guard<std::mutex> g(seam.lock);
  seam.factory = std::move(factory);
}

}  // namespace lw

#endif
