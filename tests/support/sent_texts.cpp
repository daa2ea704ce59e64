#include "support/sent_texts.h"

#include <utility>

#include "platform/websocket.h"

namespace lwtest {
namespace {

// The real connection, with every text noted on its way out.
class RecordingWebSocket : public lw::WebSocketClient {
 public:
  RecordingWebSocket(std::unique_ptr<lw::WebSocketClient> real, std::shared_ptr<ScopedSentTexts::Sent> sent)
      : m_real(std::move(real)), m_sent(std::move(sent)) {}

  void send_text(const std::string& text) override {
    {
      std::lock_guard<std::mutex> g(m_sent->lock);
      m_sent->texts.push_back(text);
    }
    m_real->send_text(text);
  }
  std::string receive() override { return m_real->receive(); }
  void deliver_to(lw::WebSocketReceiver receiver) override { m_real->deliver_to(std::move(receiver)); }
  void resume_reading() override { m_real->resume_reading(); }
  void flush(std::chrono::milliseconds limit) override { m_real->flush(limit); }
  void shutdown() override { m_real->shutdown(); }
  void close() override { m_real->close(); }

 private:
  std::unique_ptr<lw::WebSocketClient> m_real;
  std::shared_ptr<ScopedSentTexts::Sent> m_sent;
};

}  // namespace

ScopedSentTexts::ScopedSentTexts() : m_sent(std::make_shared<Sent>()) {
  std::shared_ptr<Sent> sent = m_sent;
  lw::SetWebSocketFactory([sent](const std::string& host, uint16_t port, const std::string& path, bool secure,
                                 lw::WebSocketHome home) -> std::unique_ptr<lw::WebSocketClient> {
    return std::make_unique<RecordingWebSocket>(lw::OpenTransportWebSocket(host, port, path, secure, home), sent);
  });
}

ScopedSentTexts::~ScopedSentTexts() { lw::SetWebSocketFactory(nullptr); }

std::vector<std::string> ScopedSentTexts::texts() const {
  std::lock_guard<std::mutex> g(m_sent->lock);
  return m_sent->texts;
}

}  // namespace lwtest
