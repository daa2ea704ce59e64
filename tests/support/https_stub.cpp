/*
 * Answers POST requests over TLS on a loopback port with one scripted answer, whatever the path.
 * The constructor makes a scratch folder and the certificates in it, loads them into the server,
 * binds a port and returns once the listening thread runs. Each request is counted and recorded
 * under Impl::lock, then answered from the current script or held until the destructor sets
 * `stopping`. The certificate files live only as long as the stub.
 */
#include "support/https_stub.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <httplib.h>

#include "support/test_certificates.h"

namespace fs = std::filesystem;

namespace lwtest {
namespace {

// A held request still ends some time, so a forgotten stop cannot keep a
// test process alive for ever.
constexpr auto kHoldLimit = std::chrono::seconds(120);

}  // namespace

struct HttpsStub::Impl {
  std::string dir;
  std::unique_ptr<httplib::SSLServer> server;
  std::thread thread;
  int port = 0;

  mutable std::mutex lock;
  std::condition_variable stopping_cv;
  bool stopping = false;           // guarded by lock
  bool hold = false;               // guarded by lock
  int status = 200;                // guarded by lock
  std::string body = "{}";         // guarded by lock
  std::string content_type = "application/json";  // guarded by lock
  int requests = 0;                // guarded by lock
  RecordedRequest last;            // guarded by lock
};

HttpsStub::HttpsStub() : m(std::make_unique<Impl>()) {
  const char* tmp = std::getenv("TMPDIR");
  std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/lw-https-XXXXXX";
  // mkdtemp writes the final name over the X's, so it needs a writable buffer with a closing null.
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (!::mkdtemp(buf.data())) throw std::runtime_error("HttpsStub: mkdtemp failed");
  m->dir = buf.data();
  const TestCertificates certs = MakeTestCertificates(m->dir);

  m->server = std::make_unique<httplib::SSLServer>(certs.cert_file.c_str(), certs.key_file.c_str());
  if (!m->server->is_valid()) throw std::runtime_error("HttpsStub: the server certificate was not accepted");
  m->server->Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
    std::unique_lock lk(m->lock);
    ++m->requests;
    // Filled by position, so the order must match the fields of RecordedRequest. A header that was
    // not sent is recorded as "".
    m->last = {req.method, req.path, req.body, req.get_header_value("Authorization"),
               req.get_header_value("Content-Type"), req.get_header_value("Accept"),
               req.get_header_value("User-Agent")};
    if (m->hold) {
      // The wait ends on `stopping` alone: a later answer() serves new requests but does not
      // release one already held. The lock is free during the wait, so that call does not block.
      m->stopping_cv.wait_for(lk, kHoldLimit, [&] { return m->stopping; });
      res.status = 503;
      return;
    }
    res.status = m->status;
    res.set_content(m->body, m->content_type.c_str());
  });
  m->port = m->server->bind_to_any_port("127.0.0.1");
  if (m->port <= 0) throw std::runtime_error("HttpsStub: cannot bind 127.0.0.1");
  m->thread = std::thread([this] { m->server->listen_after_bind(); });
  // stop() is ignored by a server that is not running yet, which would leave
  // the listening thread in accept() for ever: return only once it runs.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!m->server->is_running() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (!m->server->is_running()) throw std::runtime_error("HttpsStub: the server did not start listening");
}

HttpsStub::~HttpsStub() {
  {
    std::lock_guard lk(m->lock);
    m->stopping = true;
  }
  // Held handlers must wake before the join, or the listening thread would wait for them until
  // kHoldLimit.
  m->stopping_cv.notify_all();
  m->server->stop();
  if (m->thread.joinable()) m->thread.join();
  std::error_code ec;
  fs::remove_all(m->dir, ec);
}

// Also ends never_answer() for requests still to come. One lock covers the four fields, so a
// request cannot see a new status with an old body.
void HttpsStub::answer(int status, const std::string& body, const std::string& content_type) {
  std::lock_guard lk(m->lock);
  m->hold = false;
  m->status = status;
  m->body = body;
  m->content_type = content_type;
}

void HttpsStub::never_answer() {
  std::lock_guard lk(m->lock);
  m->hold = true;
}

int HttpsStub::port() const { return m->port; }
std::string HttpsStub::host() const { return "127.0.0.1:" + std::to_string(m->port); }
std::string HttpsStub::ca_file() const { return m->dir + "/ca.pem"; }
std::string HttpsStub::other_ca_file() const { return m->dir + "/otherca.pem"; }

// Held requests are included, as they are counted before the wait; a test can use this to see that
// one has arrived.
int HttpsStub::requests() const {
  std::lock_guard lk(m->lock);
  return m->requests;
}

RecordedRequest HttpsStub::last_request() const {
  std::lock_guard lk(m->lock);
  return m->last;
}

}  // namespace lwtest
