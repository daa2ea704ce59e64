#pragma once
// A scripted stand-in for the browser WebSocket. Install it with
// ScopedFakeWebSocket: every lw::OpenWebSocket (and so CdpConnection::connect) then
// hands out a client backed by the same FakeWebSocket, which records what is
// sent and replays what the test pushes. All members are thread-safe, so a
// receiver may block in receive() while the window thread sends. Delivery
// to a receiver runs on a thread of the fake's own that takes each message
// through receive(), as a connection's I/O thread would.
//
//   lwtest::ScopedFakeWebSocket ws;
//   ws->set_on_send([&](const std::string& sent) {
//     if (sent.find("\"id\":101") != std::string::npos)
//       ws->push_incoming(R"({"id":101,"result":{}})");
//   });
//   client.connection() = CdpConnection::connect("ws://127.0.0.1:9222/devtools/browser/x");
//   ... ws->sent(), ws->send_calls() ...
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cdp/cdp_client.h"
#include "platform/websocket.h"

namespace lwtest {

class FakeWebSocket : public lw::WebSocketClient {
 public:
  FakeWebSocket() = default;
  ~FakeWebSocket() override;
  FakeWebSocket(const FakeWebSocket&) = delete;
  FakeWebSocket& operator=(const FakeWebSocket&) = delete;

  // --- scripting ---
  // Queues one message for receive().
  void push_incoming(std::string message);
  // The peer closes: receive() returns "" once the queue is empty.
  void end_incoming();
  // receive() throws WebSocketError(code) once the queue is empty.
  void fail_receive(int32_t code);
  // The call of send_text with this 0-based index throws (and records
  // nothing); -1 = never.
  void fail_send_at(int index);
  // The next connects fail at `stage`; nullopt = they succeed.
  void fail_connect(std::optional<lw::WsConnectStage> stage);
  // Runs after each recorded send, outside the lock, on the sending thread;
  // may call push_incoming to answer.
  void set_on_send(std::function<void(const std::string&)> hook);

  // --- observation ---
  std::vector<std::string> sent() const;
  // Waits until at least `count` sends were recorded; false after the time-out.
  bool wait_for_sends(size_t count, int timeout_ms) const;
  // Waits until a thread is blocked in receive() on an empty queue.
  bool wait_for_blocked_receive(int timeout_ms) const;
  int connect_calls() const;
  int send_calls() const;     // including failed ones
  int receive_calls() const;
  int shutdown_calls() const;
  int close_calls() const;
  std::string last_host() const;
  uint16_t last_port() const;
  std::string last_path() const;
  bool last_secure() const;

  // --- WebSocketClient ---
  void send_text(const std::string& text) override;
  // Blocks until a message, the end, shutdown() or close(); gives up with ""
  // after 60 s so a forgotten script cannot hang a test.
  std::string receive() override;
  // Starts a delivery thread; each call its own, all joined by the destructor.
  void deliver_to(lw::WebSocketReceiver receiver) override;
  // A receiver that asked to hold its delivery gets the next message now.
  void resume_reading() override;
  void shutdown() override;  // receive() returns "" from now on
  void close() override;     // likewise

  // Used by the installed factory.
  void record_connect(const std::string& host, uint16_t port, const std::string& path, bool secure);

 private:
  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  // Everything below is guarded by lock_.
  std::deque<std::string> incoming_;
  bool ended_ = false;
  std::optional<int32_t> receive_error_;
  int fail_send_at_ = -1;
  std::optional<lw::WsConnectStage> fail_connect_;
  std::function<void(const std::string&)> on_send_;
  std::vector<std::string> sent_;
  int blocked_receivers_ = 0;
  int connects_ = 0, sends_ = 0, receives_ = 0, shutdowns_ = 0, closes_ = 0;
  std::string host_, path_;
  uint16_t port_ = 0;
  bool secure_ = false;
  uint64_t resumes_ = 0;
  std::vector<std::thread> deliveries_;
};

// Installs a FakeWebSocket as the WebSocket factory for its lifetime and
// restores the real one afterwards.
class ScopedFakeWebSocket {
 public:
  ScopedFakeWebSocket();
  ~ScopedFakeWebSocket();
  ScopedFakeWebSocket(const ScopedFakeWebSocket&) = delete;
  ScopedFakeWebSocket& operator=(const ScopedFakeWebSocket&) = delete;

  FakeWebSocket* operator->() const { return fake.get(); }
  FakeWebSocket& operator*() const { return *fake; }

  std::shared_ptr<FakeWebSocket> fake;
};

}  // namespace lwtest
