/*
 * Answers HTTP requests on a loopback port from a table that maps exact paths to routes. The
 * constructor binds the port, then listens on a thread of its own; each registered method leads to
 * Impl::handle, which records the request, looks up its route and builds the answer. Tests change
 * the table and read the records through the public methods while requests run, so both sides
 * share Impl::lock. stop() wakes the hanging requests before it joins the listening thread.
 */
#include "support/http_test_server.h"

#include "platform/free_port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <httplib.h>

namespace lwtest {

namespace {

struct Route {
  enum Kind { Body, Redirect, Hang } kind = Body;
  int status = 200;
  std::string content_type;
  std::string body;  // or the redirect's location
  std::string set_cookie;       // sent as Set-Cookie when not empty
  std::string needed_cookie;    // "name=value" a request must carry; "" = none
};

// Both sides are framed with "; " and ";" so that only a whole cookie matches. For "sid=42", the
// header "a=1; sid=42" becomes "; a=1; sid=42;" and matches, while "xsid=42" and "sid=421" do not.
bool CarriesCookie(const httplib::Request& req, const std::string& cookie) {
  const std::string header = "; " + req.get_header_value("Cookie") + ";";
  return header.find("; " + cookie + ";") != std::string::npos;
}

// A hanging request must still end some time, so a forgotten stop() cannot
// keep a test process alive for ever.
constexpr auto kHangLimit = std::chrono::seconds(120);

}  // namespace

struct HttpTestServer::Impl {
  httplib::Server server;
  std::thread thread;
  int port = 0;

  mutable std::mutex lock;
  std::condition_variable stopping_cv;
  bool stopping = false;                         // guarded by lock
  std::map<std::string, Route> routes;           // guarded by lock
  std::map<std::string, int> hits;               // guarded by lock
  std::map<std::string, HttpTestRequest> last;   // guarded by lock

  void handle(const httplib::Request& req, httplib::Response& res) {
    Route route;
    bool found = false;
    {
      // Recording comes before the route lookup, so requests that end in 404 or 403 count too. The
      // route is copied out, which lets the answer be built without the lock while a test changes
      // the table.
      std::lock_guard<std::mutex> g(lock);
      ++hits[req.path];
      HttpTestRequest& r = last[req.path];
      r.method = req.method;
      r.path = req.path;
      r.body = req.body;
      // The entry is reused for each request to the path, and emplace on a multimap only adds, so
      // the parameters of the previous request must go first.
      r.params.clear();
      for (const auto& [k, v] : req.params) r.params.emplace(k, v);
      r.headers.clear();
      for (const auto& [k, v] : req.headers) r.headers.emplace(k, v);
      auto it = routes.find(req.path);
      if (it != routes.end()) {
        route = it->second;
        found = true;
      }
    }
    if (!found) {
      res.status = 404;
      res.set_content("not found", "text/plain");
      return;
    }
    switch (route.kind) {
      case Route::Body:
        if (!route.needed_cookie.empty() && !CarriesCookie(req, route.needed_cookie)) {
          res.status = 403;
          res.set_content("login required", "text/plain");
          break;
        }
        res.status = route.status;
        res.set_content(route.body, route.content_type.c_str());
        if (!route.set_cookie.empty()) res.set_header("Set-Cookie", route.set_cookie);
        break;
      case Route::Redirect:
        res.set_redirect(route.body, route.status);
        break;
      case Route::Hang: {
        std::unique_lock<std::mutex> g(lock);
        // Waiting gives up the lock, so other requests and the test's own calls go on meanwhile.
        // Once `stopping` is set it stays set, and a later request here returns 503 at once.
        stopping_cv.wait_for(g, kHangLimit, [this] { return stopping; });
        res.status = 503;
        break;
      }
    }
  }
};

HttpTestServer::HttpTestServer() : m(std::make_unique<Impl>()) {
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { m->handle(req, res); };
  m->server.Get(".*", handler);
  m->server.Post(".*", handler);
  m->server.Put(".*", handler);
  m->server.Delete(".*", handler);
  // Binding happens here and not on the thread, so the port is known, and a failure can be thrown,
  // before any thread exists.
  m->port = m->server.bind_to_any_port("127.0.0.1");
  if (m->port <= 0) throw std::runtime_error("HttpTestServer: bind failed");
  m->thread = std::thread([this] { m->server.listen_after_bind(); });
  // stop() only reaches a server whose accept loop runs; wait for it.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!m->server.is_running() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

HttpTestServer::~HttpTestServer() { stop(); }

void HttpTestServer::stop() {
  {
    // Set under the lock, so a handler between testing `stopping` and falling asleep cannot miss
    // the wake-up. The notification must precede the join, because the listening thread does not
    // finish while a handler still hangs. A second call, such as the destructor's after an
    // explicit stop(), finds nothing left to join.
    std::lock_guard<std::mutex> g(m->lock);
    m->stopping = true;
  }
  m->stopping_cv.notify_all();
  m->server.stop();
  if (m->thread.joinable()) m->thread.join();
}

void HttpTestServer::serve(const std::string& path, const std::string& content_type,
                           const std::string& body, int status) {
  std::lock_guard<std::mutex> g(m->lock);
  // Replaces an earlier route for the path, of whatever kind; the hits and the last request stay
  // as they were.
  m->routes[path] = Route{Route::Body, status, content_type, body, "", ""};
}

void HttpTestServer::serve_setting_cookie(const std::string& path, const std::string& content_type,
                                          const std::string& body, const std::string& set_cookie) {
  std::lock_guard<std::mutex> g(m->lock);
  m->routes[path] = Route{Route::Body, 200, content_type, body, set_cookie, ""};
}

void HttpTestServer::serve_for_cookie(const std::string& path, const std::string& content_type,
                                      const std::string& body, const std::string& cookie) {
  std::lock_guard<std::mutex> g(m->lock);
  m->routes[path] = Route{Route::Body, 200, content_type, body, "", cookie};
}

void HttpTestServer::redirect(const std::string& path, const std::string& location, int status) {
  std::lock_guard<std::mutex> g(m->lock);
  m->routes[path] = Route{Route::Redirect, status, "", location, "", ""};
}

void HttpTestServer::hang(const std::string& path) {
  std::lock_guard<std::mutex> g(m->lock);
  // The status 0 is never sent: the Hang branch sets 503 itself.
  m->routes[path] = Route{Route::Hang, 0, "", "", "", ""};
}

int HttpTestServer::port() const { return m->port; }

std::string HttpTestServer::base_url() const { return "http://127.0.0.1:" + std::to_string(m->port); }

std::string HttpTestServer::url(const std::string& path) const { return base_url() + path; }

std::string HttpTestServer::alt_url(const std::string& path) const {
  return "http://localhost:" + std::to_string(m->port) + path;
}

int HttpTestServer::hits(const std::string& path) const {
  std::lock_guard<std::mutex> g(m->lock);
  // Looked up with find, since operator[] would add an entry for a path that was only asked about.
  auto it = m->hits.find(path);
  return it == m->hits.end() ? 0 : it->second;
}

HttpTestRequest HttpTestServer::last_request(const std::string& path) const {
  std::lock_guard<std::mutex> g(m->lock);
  auto it = m->last.find(path);
  return it == m->last.end() ? HttpTestRequest{} : it->second;
}

int FreeTcpPort() {
  const int port = lw::FreeLoopbackPort();
  if (port == 0) throw std::runtime_error("FreeTcpPort: no free loopback port");
  return port;
}

}  // namespace lwtest
