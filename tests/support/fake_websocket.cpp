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
  explicit FakeClientHandle(std::shared_ptr<FakeWebSocket> fake) : m_fake(std::move(fake)) {}
  void send_text(const std::string& text) override { m_fake->send_text(text); }
  std::string receive() override { return m_fake->receive(); }
  void deliver_to(lw::WebSocketReceiver receiver) override { m_fake->deliver_to(std::move(receiver)); }
  void resume_reading() override { m_fake->resume_reading(); }
  void shutdown() override { m_fake->shutdown(); }
  void close() override { m_fake->close(); }

 private:
  std::shared_ptr<FakeWebSocket> m_fake;
};

constexpr auto kReceiveGiveUp = std::chrono::seconds(60);

}  // namespace

void FakeWebSocket::push_incoming(std::string message) {
  {
    std::lock_guard<std::mutex> g(m_lock);
    m_incoming.push_back(std::move(message));
  }
  m_changed.notify_all();
}

void FakeWebSocket::end_incoming() {
  {
    std::lock_guard<std::mutex> g(m_lock);
    m_ended = true;
  }
  m_changed.notify_all();
}

void FakeWebSocket::fail_receive(int32_t code) {
  {
    std::lock_guard<std::mutex> g(m_lock);
    m_receive_error = code;
  }
  m_changed.notify_all();
}

void FakeWebSocket::fail_send_at(int index) {
  std::lock_guard<std::mutex> g(m_lock);
  m_fail_send_at = index;
}

void FakeWebSocket::fail_connect(std::optional<WsConnectStage> stage) {
  std::lock_guard<std::mutex> g(m_lock);
  m_fail_connect = stage;
}

void FakeWebSocket::set_on_send(std::function<void(const std::string&)> hook) {
  std::lock_guard<std::mutex> g(m_lock);
  m_on_send = std::move(hook);
}

std::vector<std::string> FakeWebSocket::sent() const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_sent;
}

bool FakeWebSocket::wait_for_sends(size_t count, int timeout_ms) const {
  std::unique_lock<std::mutex> g(m_lock);
  return m_changed.wait_for(g, std::chrono::milliseconds(timeout_ms),
                            [&] { return m_sent.size() >= count; });
}

bool FakeWebSocket::wait_for_blocked_receive(int timeout_ms) const {
  std::unique_lock<std::mutex> g(m_lock);
  return m_changed.wait_for(g, std::chrono::milliseconds(timeout_ms),
                            [&] { return m_blocked_receivers > 0; });
}

int FakeWebSocket::connect_calls() const { std::lock_guard<std::mutex> g(m_lock); return m_connects; }
int FakeWebSocket::send_calls() const { std::lock_guard<std::mutex> g(m_lock); return m_sends; }
int FakeWebSocket::receive_calls() const { std::lock_guard<std::mutex> g(m_lock); return m_receives; }
int FakeWebSocket::shutdown_calls() const { std::lock_guard<std::mutex> g(m_lock); return m_shutdowns; }
int FakeWebSocket::close_calls() const { std::lock_guard<std::mutex> g(m_lock); return m_closes; }
std::string FakeWebSocket::last_host() const { std::lock_guard<std::mutex> g(m_lock); return m_host; }
uint16_t FakeWebSocket::last_port() const { std::lock_guard<std::mutex> g(m_lock); return m_port; }
std::string FakeWebSocket::last_path() const { std::lock_guard<std::mutex> g(m_lock); return m_path; }
bool FakeWebSocket::last_secure() const { std::lock_guard<std::mutex> g(m_lock); return m_secure; }

void FakeWebSocket::send_text(const std::string& text) {
  std::function<void(const std::string&)> hook;
  {
    std::lock_guard<std::mutex> g(m_lock);
    const int index = m_sends++;
    if (index == m_fail_send_at) throw std::runtime_error("fake send failure");
    m_sent.push_back(text);
    hook = m_on_send;
  }
  m_changed.notify_all();
  if (hook) hook(text);
}

std::string FakeWebSocket::receive() {
  std::unique_lock<std::mutex> g(m_lock);
  ++m_receives;
  ++m_blocked_receivers;
  m_changed.notify_all();
  const bool ready = m_changed.wait_for(g, kReceiveGiveUp, [&] {
    return !m_incoming.empty() || m_ended || m_receive_error.has_value();
  });
  --m_blocked_receivers;
  if (!m_incoming.empty()) {
    std::string message = std::move(m_incoming.front());
    m_incoming.pop_front();
    return message;
  }
  if (ready && !m_ended && m_receive_error)
    throw WebSocketError("fake receive failure", *m_receive_error);
  return "";
}

FakeWebSocket::~FakeWebSocket() {
  {
    std::lock_guard<std::mutex> g(m_lock);
    m_ended = true;
  }
  m_changed.notify_all();
  for (std::thread& delivery : m_deliveries) delivery.join();
}

void FakeWebSocket::deliver_to(lw::WebSocketReceiver receiver) {
  std::lock_guard<std::mutex> g(m_lock);
  m_deliveries.emplace_back([this, receiver = std::move(receiver)] {
    try {
      for (;;) {
        std::string message = receive();
        if (message.empty()) break;
        uint64_t resumes;
        {
          std::lock_guard<std::mutex> lk(m_lock);
          resumes = m_resumes;
        }
        if (!receiver.message || receiver.message(std::move(message))) continue;
        // Held: like a socket nobody reads, until resumed or ended.
        std::unique_lock<std::mutex> lk(m_lock);
        m_changed.wait(lk, [&] { return m_resumes != resumes || m_ended; });
      }
    } catch (const WebSocketError& e) {
      if (receiver.ended) receiver.ended(e.code, e.what());
      return;
    }
    if (receiver.ended) receiver.ended(0, "");
  });
}

void FakeWebSocket::resume_reading() {
  {
    std::lock_guard<std::mutex> g(m_lock);
    ++m_resumes;
  }
  m_changed.notify_all();
}

void FakeWebSocket::shutdown() {
  {
    std::lock_guard<std::mutex> g(m_lock);
    ++m_shutdowns;
    m_ended = true;
  }
  m_changed.notify_all();
}

void FakeWebSocket::close() {
  {
    std::lock_guard<std::mutex> g(m_lock);
    ++m_closes;
    m_ended = true;
  }
  m_changed.notify_all();
}

void FakeWebSocket::record_connect(const std::string& host, uint16_t port, const std::string& path,
                                   bool secure) {
  std::optional<WsConnectStage> failure;
  {
    std::lock_guard<std::mutex> g(m_lock);
    ++m_connects;
    m_host = host;
    m_port = port;
    m_path = path;
    m_secure = secure;
    failure = m_fail_connect;
  }
  if (failure) throw WebSocketConnectError(*failure, "fake connect failure");
}

ScopedFakeWebSocket::ScopedFakeWebSocket() : fake(std::make_shared<FakeWebSocket>()) {
  std::shared_ptr<FakeWebSocket> shared = fake;
  lw::SetWebSocketFactory([shared](const std::string& host, uint16_t port, const std::string& path,
                               bool secure, lw::WebSocketHome) -> std::unique_ptr<WebSocketClient> {
    shared->record_connect(host, port, path, secure);
    return std::make_unique<FakeClientHandle>(shared);
  });
}

ScopedFakeWebSocket::~ScopedFakeWebSocket() { lw::SetWebSocketFactory(nullptr); }

}  // namespace lwtest
