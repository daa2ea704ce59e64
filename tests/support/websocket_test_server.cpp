/*
 * Serves WebSocket clients on a loopback port, plain or over TLS, from one I/O thread. Each
 * accepted socket becomes a ServerSession that reads the upgrade request and then messages; its
 * pending handlers hold the shared_ptr that keeps it alive. Calls that act on a connection are
 * posted to the I/O thread, while what that thread observes is stored in Impl under a lock and
 * announced to the waiting test thread. WriteTestCertificate() stands apart and writes a
 * self-signed certificate with its key.
 */
#include "support/websocket_test_server.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace lwtest {

namespace {

namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;
using error_code = boost::system::error_code;

// A close entry carries no parts; it travels in the same queue so that messages queued earlier go
// out first.
struct Outgoing {
  std::vector<std::string> parts;  // frames of one message
  bool close = false;
};

}  // namespace

struct WebSocketTestServer::Impl {
  // What the test observes; guarded by lock.
  mutable std::mutex lock;
  std::condition_variable changed;
  // Neither flag is ever reset, so with a second client they still tell of the first.
  bool client_ready = false;
  bool client_gone = false;
  std::string upgrade_request;
  std::vector<std::string> received;

  Options options;
  net::io_context ioc{1};
  std::unique_ptr<ssl::context> tls;
  tcp::acceptor acceptor{ioc};
  std::thread thread;

  // ServerSession is a template over its stream; this base lets Impl hold a plain or a TLS session
  // in one pointer.
  struct Session {
    virtual ~Session() = default;
    virtual void queue(Outgoing out) = 0;
    virtual void drop() = 0;
  };
  std::shared_ptr<Session> session;  // I/O thread only

  // done runs with the lock held and must not take it again. The result is its value at the end,
  // so false means the time ran out.
  template <class Wait>
  bool wait(int timeout_ms, Wait done) {
    std::unique_lock<std::mutex> g(lock);
    return changed.wait_for(g, std::chrono::milliseconds(timeout_ms), done);
  }
  // Applies the change under the lock and notifies after releasing it, so a woken thread does not
  // run straight into a held lock.
  template <class Change>
  void update(Change change) {
    {
      std::lock_guard<std::mutex> g(lock);
      change();
    }
    changed.notify_all();
  }

  void accept_next();
  template <class NextLayer>
  void start_session(NextLayer layer);
};

namespace {

template <class NextLayer>
class ServerSession : public WebSocketTestServer::Impl::Session,
                      public std::enable_shared_from_this<ServerSession<NextLayer>> {
 public:
  ServerSession(WebSocketTestServer::Impl& owner, NextLayer layer) : owner_(owner), ws_(std::move(layer)) {}

  void start() {
    // The choice is made at compile time because tcp_stream has no async_handshake to call.
    if constexpr (std::is_same_v<NextLayer, beast::tcp_stream>) {
      read_upgrade();
    } else {
      auto self = this->shared_from_this();
      ws_.next_layer().async_handshake(ssl::stream_base::server, [self](error_code ec) {
        if (ec) return self->gone();
        self->read_upgrade();
      });
    }
  }

  // The front entry is the one being written, as the stream allows a single write at a time. The
  // first entry makes the size 1 and starts writing; a second makes it 2 and waits until written()
  // removes the first.
  void queue(Outgoing out) override {
    out_.push_back(std::move(out));
    if (out_.size() == 1) write_next();
  }

  // Closes the socket at once, with no WebSocket close handshake.
  void drop() override {
    error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

 private:
  void read_upgrade() {
    auto self = this->shared_from_this();
    // The request is read here and passed to async_accept afterwards, so that its text can be kept
    // for the test.
    http::async_read(ws_.next_layer(), buffer_, request_, [self](error_code ec, std::size_t) {
      if (ec) return self->gone();
      std::ostringstream text;
      text << self->request_.base();
      self->owner_.update([&] { self->owner_.upgrade_request = text.str(); });
      self->ws_.async_accept(self->request_, [self](error_code aec) {
        if (aec) return self->gone();
        // Zero lifts Beast's limit on message size.
        self->ws_.read_message_max(0);
        self->ws_.text(true);
        self->owner_.update([&] { self->owner_.client_ready = true; });
        // Beast answers pings and close frames only while a read is running, so an unresponsive
        // server leaves those unanswered too.
        if (!self->owner_.options.unresponsive) self->read_next();
      });
    });
  }

  void read_next() {
    auto self = this->shared_from_this();
    // async_read appends to the buffer, so the previous message has to go first.
    buffer_.clear();
    ws_.async_read(buffer_, [self](error_code ec, std::size_t) {
      if (ec) return self->gone();
      std::string message = beast::buffers_to_string(self->buffer_.data());
      // The echo copies the message, so it must come before the line that moves it away.
      if (self->owner_.options.echo) self->queue(Outgoing{{message}, false});
      self->owner_.update([&] { self->owner_.received.push_back(std::move(message)); });
      self->read_next();
    });
  }

  void write_next() {
    auto self = this->shared_from_this();
    // The reference and the bytes behind it stay valid during the write: push_back on a deque
    // moves no elements, and the entry is removed only in written().
    Outgoing& out = out_.front();
    if (out.close) {
      ws_.async_close(websocket::close_code::normal, [self](error_code) { self->written(); });
      return;
    }
    // With three parts this is false for part_ 0 and 1 and true for 2, so only the third frame
    // ends the message.
    const bool last = part_ + 1 >= out.parts.size();
    ws_.async_write_some(last, net::buffer(out.parts[part_]), [self, last](error_code ec, std::size_t) {
      if (ec) return self->gone();
      if (!last) {
        ++self->part_;
        self->write_next();
        return;
      }
      self->written();
    });
  }

  void written() {
    part_ = 0;
    out_.pop_front();
    if (!out_.empty()) write_next();
  }

  // After a failed write the front entry stays in out_, so queue() starts no further writes on
  // this session.
  void gone() {
    owner_.update([&] { owner_.client_gone = true; });
  }

  WebSocketTestServer::Impl& owner_;
  websocket::stream<NextLayer> ws_;
  beast::flat_buffer buffer_;
  http::request<http::empty_body> request_;
  std::deque<Outgoing> out_;
  size_t part_ = 0;
};

}  // namespace

void WebSocketTestServer::Impl::accept_next() {
  acceptor.async_accept([this](error_code ec, tcp::socket socket) {
    // Closing the acceptor ends the pending accept with an error, which stops the chain of
    // accepts.
    if (ec) return;
    if (tls)
      start_session(beast::ssl_stream<beast::tcp_stream>(beast::tcp_stream(std::move(socket)), *tls));
    else
      start_session(beast::tcp_stream(std::move(socket)));
    accept_next();
  });
}

template <class NextLayer>
void WebSocketTestServer::Impl::start_session(NextLayer layer) {
  auto next = std::make_shared<ServerSession<NextLayer>>(*this, std::move(layer));
  // The newest connection takes this place, so send(), close() and the destructor reach only that
  // one. An older session lives on through its own handlers.
  session = next;
  next->start();
}

WebSocketTestServer::WebSocketTestServer(Options options) : m(std::make_shared<Impl>()) {
  m->options = std::move(options);
  if (!m->options.cert_file.empty()) {
    m->tls = std::make_unique<ssl::context>(ssl::context::tls_server);
    m->tls->use_certificate_chain_file(m->options.cert_file);
    m->tls->use_private_key_file(m->options.key_file, ssl::context::pem);
  }
  // Port 0 lets the system pick a free port, which port() reads back from the acceptor.
  const tcp::endpoint endpoint(net::ip::make_address("127.0.0.1"), 0);
  m->acceptor.open(endpoint.protocol());
  m->acceptor.set_option(net::socket_base::reuse_address(true));
  m->acceptor.bind(endpoint);
  m->acceptor.listen();
  // run() returns when there is no work, so an accept must be pending before the thread starts.
  m->accept_next();
  m->thread = std::thread([impl = m.get()] { impl->ioc.run(); });
}

WebSocketTestServer::~WebSocketTestServer() {
  // The clean-up is posted because the session and acceptor belong to the I/O thread. stop() makes
  // run() return, and the join then ensures that the thread no longer uses its raw Impl pointer.
  net::post(m->ioc, [impl = m.get()] {
    error_code ignored;
    impl->acceptor.close(ignored);
    if (impl->session) impl->session->drop();
    impl->session.reset();
    impl->ioc.stop();
  });
  m->thread.join();
}

int WebSocketTestServer::port() const { return m->acceptor.local_endpoint().port(); }

std::string WebSocketTestServer::url(const std::string& path) const {
  return std::string(m->tls ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(port()) + path;
}

bool WebSocketTestServer::wait_for_client(int timeout_ms) {
  return m->wait(timeout_ms, [&] { return m->client_ready; });
}

std::string WebSocketTestServer::upgrade_request() const {
  std::lock_guard<std::mutex> g(m->lock);
  return m->upgrade_request;
}

std::vector<std::string> WebSocketTestServer::received() const {
  std::lock_guard<std::mutex> g(m->lock);
  return m->received;
}

bool WebSocketTestServer::wait_for_received(size_t count, int timeout_ms) {
  // More messages than asked for may arrive before the check, hence at least count and not exactly
  // count.
  return m->wait(timeout_ms, [&] { return m->received.size() >= count; });
}

bool WebSocketTestServer::wait_for_client_gone(int timeout_ms) {
  return m->wait(timeout_ms, [&] { return m->client_gone; });
}

void WebSocketTestServer::send(const std::string& message) { send_fragments({message}); }

// Wait for wait_for_client() first: without a session the message is dropped, and a session exists
// before its upgrade is finished. parts needs at least one element, since write_next() reads the
// first without a check.
void WebSocketTestServer::send_fragments(std::vector<std::string> parts) {
  net::post(m->ioc, [impl = m.get(), parts = std::move(parts)]() mutable {
    if (impl->session) impl->session->queue(Outgoing{std::move(parts), false});
  });
}

void WebSocketTestServer::close() {
  net::post(m->ioc, [impl = m.get()] {
    if (impl->session) impl->session->queue(Outgoing{{}, true});
  });
}

namespace {

void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

void AddExtension(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The certificate is passed as both issuer and subject because it signs itself.
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  Check(ext != nullptr, "extension");
  // X509_add_ext stores a copy, so ext is still ours to free; -1 appends it at the end.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// The callback returns 1 on success, as the OpenSSL PEM writers do. The file is closed before the
// result is checked, so a failed write does not leave it open.
void WritePem(const std::string& path, const std::function<int(FILE*)>& write) {
  FILE* file = std::fopen(path.c_str(), "wb");
  Check(file != nullptr, "open output");
  const int ok = write(file);
  std::fclose(file);
  Check(ok == 1, "write PEM");
}

}  // namespace

// dir must end in a slash, because the file names are appended to it directly.
void WriteTestCertificate(const std::string& dir) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  Check(key != nullptr, "key");
  X509* cert = X509_new();
  // The field counts from zero, so 2 means X.509 version 3, which extensions require.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  // Valid from one hour ago until 24 hours from now.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"),
                             -1, -1, 0);
  // Issuer and subject are the same, so a client can use cert.pem itself as its CA file.
  X509_set_issuer_name(cert, name);
  AddExtension(cert, NID_basic_constraints, "critical,CA:TRUE");
  AddExtension(cert, NID_key_usage, "critical,digitalSignature,keyCertSign");
  AddExtension(cert, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
  // The signature covers the names, dates and extensions, so all of them must be set before it.
  // X509_sign returns the signature's size, or zero on failure.
  Check(X509_sign(cert, key, EVP_sha256()) > 0, "sign");
  WritePem(dir + "cert.pem", [&](FILE* f) { return PEM_write_X509(f, cert); });
  // The null cipher and password arguments leave the key unencrypted.
  WritePem(dir + "key.pem",
           [&](FILE* f) { return PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr); });
  X509_free(cert);
  EVP_PKEY_free(key);
}

}  // namespace lwtest
