/*
 * Stands in for a WebSocket: a test scripts incoming messages and failures, and the code under
 * test talks to it through a handle made by the installed factory. Sends are recorded and passed
 * to an optional hook; receives take from a queue, either directly or on a delivery thread that
 * feeds a receiver. One mutex guards the shared state, and one condition variable wakes waiters on
 * both sides after a change. Ending the stream lets queued messages drain first.
 */
#include "support/fake_websocket.h"

#include <chrono>

namespace lwtest {

using lw::WebSocketClient;
using lw::WebSocketConnectError;
using lw::WebSocketError;
using lw::WsConnectStage;

namespace {

// What the code under test owns; the test keeps the shared fake.
class FakeClientHandle : public WebSocketClient {
 public:
  // The handle shares ownership, so the code under test can destroy it while the test goes on
  // reading the recorded calls.
  explicit FakeClientHandle(std::shared_ptr<FakeWebSocket> fake) : fake_(std::move(fake)) {}
  void send_text(const std::string& text) override { fake_->send_text(text); }
  std::string receive() override { return fake_->receive(); }
  void deliver_to(lw::WebSocketReceiver receiver) override { fake_->deliver_to(std::move(receiver)); }
  void resume_reading() override { fake_->resume_reading(); }
  void shutdown() override { fake_->shutdown(); }
  void close() override { fake_->close(); }

 private:
  std::shared_ptr<FakeWebSocket> fake_;
};

// Bounds a receive that nothing ever answers, so a stuck test ends; the caller then gets the same
// empty string as at a normal end.
constexpr auto kReceiveGiveUp = std::chrono::seconds(60);

}  // namespace

void FakeWebSocket::push_incoming(std::string message) {
  {
    std::lock_guard<std::mutex> g(lock_);
    incoming_.push_back(std::move(message));
  }
  changed_.notify_all();
}

void FakeWebSocket::end_incoming() {
  {
    std::lock_guard<std::mutex> g(lock_);
    ended_ = true;
  }
  changed_.notify_all();
}

void FakeWebSocket::fail_receive(int32_t code) {
  {
    std::lock_guard<std::mutex> g(lock_);
    // The error stays set once given: when the queue is empty, each later receive throws it again,
    // unless the stream has ended.
    receive_error_ = code;
  }
  changed_.notify_all();
}

void FakeWebSocket::fail_send_at(int index) {
  std::lock_guard<std::mutex> g(lock_);
  fail_send_at_ = index;
}

void FakeWebSocket::fail_connect(std::optional<WsConnectStage> stage) {
  std::lock_guard<std::mutex> g(lock_);
  fail_connect_ = stage;
}

void FakeWebSocket::set_on_send(std::function<void(const std::string&)> hook) {
  std::lock_guard<std::mutex> g(lock_);
  on_send_ = std::move(hook);
}

std::vector<std::string> FakeWebSocket::sent() const {
  std::lock_guard<std::mutex> g(lock_);
  return sent_;
}

bool FakeWebSocket::wait_for_sends(size_t count, int timeout_ms) const {
  std::unique_lock<std::mutex> g(lock_);
  // Counts recorded texts, not attempts: a send that was made to fail does not bring this wait
  // nearer to its goal.
  return changed_.wait_for(g, std::chrono::milliseconds(timeout_ms),
                            [&] { return sent_.size() >= count; });
}

bool FakeWebSocket::wait_for_blocked_receive(int timeout_ms) const {
  std::unique_lock<std::mutex> g(lock_);
  // The count is raised under the lock, which receive() gives up only when it really has to wait.
  // A receive that finds a message ready is therefore never seen as blocked.
  return changed_.wait_for(g, std::chrono::milliseconds(timeout_ms),
                            [&] { return blocked_receivers_ > 0; });
}

int FakeWebSocket::connect_calls() const { std::lock_guard<std::mutex> g(lock_); return connects_; }
int FakeWebSocket::send_calls() const { std::lock_guard<std::mutex> g(lock_); return sends_; }
int FakeWebSocket::receive_calls() const { std::lock_guard<std::mutex> g(lock_); return receives_; }
int FakeWebSocket::shutdown_calls() const { std::lock_guard<std::mutex> g(lock_); return shutdowns_; }
int FakeWebSocket::close_calls() const { std::lock_guard<std::mutex> g(lock_); return closes_; }
std::string FakeWebSocket::last_host() const { std::lock_guard<std::mutex> g(lock_); return host_; }
uint16_t FakeWebSocket::last_port() const { std::lock_guard<std::mutex> g(lock_); return port_; }
std::string FakeWebSocket::last_path() const { std::lock_guard<std::mutex> g(lock_); return path_; }
bool FakeWebSocket::last_secure() const { std::lock_guard<std::mutex> g(lock_); return secure_; }

void FakeWebSocket::send_text(const std::string& text) {
  std::function<void(const std::string&)> hook;
  {
    std::lock_guard<std::mutex> g(lock_);
    // The index counts from 0 and includes failed sends. With fail_send_at(1) the first send
    // passes, the second throws and is not recorded, and the third passes again.
    const int index = sends_++;
    if (index == fail_send_at_) throw std::runtime_error("fake send failure");
    sent_.push_back(text);
    hook = on_send_;
  }
  changed_.notify_all();
  // The hook runs without the lock, because it may call back into the fake, for instance to push a
  // reply, and the mutex is not recursive.
  if (hook) hook(text);
}

std::string FakeWebSocket::receive() {
  std::unique_lock<std::mutex> g(lock_);
  ++receives_;
  ++blocked_receivers_;
  changed_.notify_all();
  const bool ready = changed_.wait_for(g, kReceiveGiveUp, [&] {
    return !incoming_.empty() || ended_ || receive_error_.has_value();
  });
  --blocked_receivers_;
  // Queued messages come before an end or an error, so whatever was pushed earlier is still handed
  // out. After that an end wins over an error.
  if (!incoming_.empty()) {
    std::string message = std::move(incoming_.front());
    incoming_.pop_front();
    return message;
  }
  if (ready && !ended_ && receive_error_)
    throw WebSocketError("fake receive failure", *receive_error_);
  return "";
}

FakeWebSocket::~FakeWebSocket() {
  {
    std::lock_guard<std::mutex> g(lock_);
    ended_ = true;
  }
  changed_.notify_all();
  // The threads use this object, so they must finish before its members go. The join happens
  // outside the lock, which they need in order to see the end.
  for (std::thread& delivery : deliveries_) delivery.join();
}

void FakeWebSocket::deliver_to(lw::WebSocketReceiver receiver) {
  std::lock_guard<std::mutex> g(lock_);
  deliveries_.emplace_back([this, receiver = std::move(receiver)] {
    try {
      for (;;) {
        std::string message = receive();
        // An empty string means the end here, so pushing an empty message also stops the delivery.
        if (message.empty()) break;
        uint64_t resumes;
        {
          std::lock_guard<std::mutex> lk(lock_);
          // Read before the callback, so a resume that arrives while it runs is not lost. If the
          // count is 0 here and the callback returns false after a resume made it 1, the wait
          // below ends at once.
          resumes = resumes_;
        }
        if (!receiver.message || receiver.message(std::move(message))) continue;
        // Held: like a socket nobody reads, until resumed or ended.
        std::unique_lock<std::mutex> lk(lock_);
        changed_.wait(lk, [&] { return resumes_ != resumes || ended_; });
      }
    } catch (const WebSocketError& e) {
      if (receiver.ended) receiver.ended(e.code, e.what());
      return;
    }
    // A normal end is reported with code 0 and no text; a scripted failure takes the catch branch
    // instead, so the receiver hears of just one of them.
    if (receiver.ended) receiver.ended(0, "");
  });
}

void FakeWebSocket::resume_reading() {
  {
    std::lock_guard<std::mutex> g(lock_);
    ++resumes_;
  }
  changed_.notify_all();
}

void FakeWebSocket::shutdown() {
  {
    std::lock_guard<std::mutex> g(lock_);
    ++shutdowns_;
    ended_ = true;
  }
  changed_.notify_all();
}

void FakeWebSocket::close() {
  {
    std::lock_guard<std::mutex> g(lock_);
    ++closes_;
    ended_ = true;
  }
  changed_.notify_all();
}

void FakeWebSocket::record_connect(const std::string& host, uint16_t port, const std::string& path,
                                   bool secure) {
  std::optional<WsConnectStage> failure;
  {
    // The attempt and its target are recorded before a scripted failure is thrown, so refused
    // connects show up in the counts too.
    std::lock_guard<std::mutex> g(lock_);
    ++connects_;
    host_ = host;
    port_ = port;
    path_ = path;
    secure_ = secure;
    failure = fail_connect_;
  }
  if (failure) throw WebSocketConnectError(*failure, "fake connect failure");
}

ScopedFakeWebSocket::ScopedFakeWebSocket() : fake(std::make_shared<FakeWebSocket>()) {
  // The factory captures the shared pointer rather than this object, so each client it makes works
  // on the same fake and keeps it alive.
  std::shared_ptr<FakeWebSocket> shared = fake;
  lw::SetWebSocketFactoryForTesting([shared](const std::string& host, uint16_t port, const std::string& path,
                               bool secure, lw::WebSocketHome) -> std::unique_ptr<WebSocketClient> {
    shared->record_connect(host, port, path, secure);
    return std::make_unique<FakeClientHandle>(shared);
  });
}

// Removes the factory, so later tests do not connect to this fake.
ScopedFakeWebSocket::~ScopedFakeWebSocket() { lw::SetWebSocketFactoryForTesting(nullptr); }

}  // namespace lwtest
