#pragma once
// A loopback WebSocket peer for transport tests: listens on 127.0.0.1 on a
// free port, serves one client at a time, records the client's upgrade
// request and every message it sends, and sends, fragments or closes when
// the test says so. Runs its own I/O thread; every method may be called from
// any thread; every wait has a time-out.
#include <memory>
#include <string>
#include <vector>

namespace lwtest {

class WebSocketTestServer {
 public:
  struct Options {
    // Both set: the server speaks wss:// with this PEM certificate and key.
    std::string cert_file;
    std::string key_file;
    // After the upgrade the server never reads again, so it neither answers
    // a close frame nor sees messages: a peer that stopped responding.
    bool unresponsive = false;
    // Every message received is sent straight back.
    bool echo = false;
  };

  explicit WebSocketTestServer(Options options);
  WebSocketTestServer() : WebSocketTestServer(Options{}) {}
  ~WebSocketTestServer();
  WebSocketTestServer(const WebSocketTestServer&) = delete;
  WebSocketTestServer& operator=(const WebSocketTestServer&) = delete;

  int port() const;
  // "ws://127.0.0.1:<port>" (or wss://) followed by `path`.
  std::string url(const std::string& path = "/devtools/browser/test") const;

  // True once a client has completed the upgrade.
  bool wait_for_client(int timeout_ms);
  // The client's upgrade request: request line and header lines as sent.
  std::string upgrade_request() const;

  std::vector<std::string> received() const;
  bool wait_for_received(size_t count, int timeout_ms);
  // True once the client closed (close frame or dropped connection).
  bool wait_for_client_gone(int timeout_ms);

  // One text message in one frame.
  void send(const std::string& message);
  // One text message as several frames, one per part, in order.
  void send_fragments(std::vector<std::string> parts);
  // Close frame 1000.
  void close();

  struct Impl;  // the I/O side, private to the source file

 private:
  std::shared_ptr<Impl> m;
};

// Writes a self-signed certificate valid for 127.0.0.1 and localhost to
// `dir` + "cert.pem" and its key to `dir` + "key.pem" (`dir` ends in '/').
void WriteTestCertificate(const std::string& dir);

}  // namespace lwtest
