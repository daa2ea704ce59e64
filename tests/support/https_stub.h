#pragma once
// A loopback HTTPS server standing in for the chat-completions service.
// Its certificate (for 127.0.0.1) is signed by a test CA made with the
// openssl program when the stub starts; ca_file() is the CA to trust.
// Answers are scripted per test: a canned body with a status, or no
// answer at all until the stub stops. Any thread.
#include <memory>
#include <string>

namespace lwtest {

struct RecordedRequest {
  std::string method, path, body;
  std::string authorization, content_type, accept, user_agent;
};

class HttpsStub {
 public:
  HttpsStub();   // listening on 127.0.0.1 when the constructor returns
  ~HttpsStub();  // releases a held request and stops
  HttpsStub(const HttpsStub&) = delete;
  HttpsStub& operator=(const HttpsStub&) = delete;

  // Every POST is answered with this (default: 200 and "{}").
  void answer(int status, const std::string& body, const std::string& content_type = "application/json");
  // POSTs are held without an answer until the stub stops.
  void never_answer();

  int port() const;
  std::string host() const;     // "127.0.0.1:<port>"
  std::string ca_file() const;  // PEM of the test CA
  std::string other_ca_file() const;  // a CA that did not sign the stub's certificate
  int requests() const;
  RecordedRequest last_request() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> m;
};

}  // namespace lwtest
