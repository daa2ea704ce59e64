#pragma once
// A loopback HTTP server for tests: serves fixed bodies, redirects, a path
// that never answers (until the server stops), pages behind a log-in cookie
// and 404 for everything else.
// Runs on 127.0.0.1 on a free port in a background thread; routes may be
// added while it runs. Any thread.
#include <map>
#include <memory>
#include <string>

namespace lwtest {

struct HttpTestRequest {
  std::string method;
  std::string path;
  std::string body;
  std::multimap<std::string, std::string> params;   // query and form parameters
  std::multimap<std::string, std::string> headers;
};

class HttpTestServer {
 public:
  HttpTestServer();   // listening when the constructor returns
  ~HttpTestServer();  // stops, releasing every hanging request
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  void serve(const std::string& path, const std::string& content_type, const std::string& body,
             int status = 200);
  // A log-in page: answers `body` and sets the cookie `set_cookie` (the
  // value of a Set-Cookie header).
  void serve_setting_cookie(const std::string& path, const std::string& content_type, const std::string& body,
                            const std::string& set_cookie);
  // Answers `body` only to requests carrying the cookie `cookie`
  // ("name=value"); any other gets 403 "login required".
  void serve_for_cookie(const std::string& path, const std::string& content_type, const std::string& body,
                        const std::string& cookie);
  void redirect(const std::string& path, const std::string& location, int status = 302);
  // Requests for `path` are held open without an answer until stop().
  void hang(const std::string& path);
  void stop();

  int port() const;
  std::string base_url() const;                     // "http://127.0.0.1:<port>"
  std::string url(const std::string& path) const;   // base_url() + path
  // Same server under the name localhost: another site for the browser.
  std::string alt_url(const std::string& path) const;
  int hits(const std::string& path) const;          // requests seen for the path
  HttpTestRequest last_request(const std::string& path) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> m;
};

// A port on 127.0.0.1 that nothing listened on when asked (bind to port 0).
int FreeTcpPort();

}  // namespace lwtest
