/*
 * Installs a WebSocket factory that wraps each connection it opens in a recorder, which notes
 * outgoing texts and forwards every call to the real connection. Recorders and the ScopedSentTexts
 * share one Sent, so a connection that outlives the scope still has a valid list to write to. Its
 * mutex allows texts() to run while another thread sends.
 */
#include "support/sent_texts.h"

#include <utility>

#include "platform/websocket.h"

namespace lwtest {
namespace {

// The real connection, with every text noted on its way out.
class RecordingWebSocket : public lw::WebSocketClient {
 public:
  RecordingWebSocket(std::unique_ptr<lw::WebSocketClient> real, std::shared_ptr<ScopedSentTexts::Sent> sent)
      : real_(std::move(real)), sent_(std::move(sent)) {}

  void send_text(const std::string& text) override {
    {
      // The lock covers only the list, so a slow send does not block texts(). A text is noted even
      // when sending it then throws.
      std::lock_guard<std::mutex> g(sent_->lock);
      sent_->texts.push_back(text);
    }
    real_->send_text(text);
  }
  std::string receive() override { return real_->receive(); }
  void deliver_to(lw::WebSocketReceiver receiver) override { real_->deliver_to(std::move(receiver)); }
  void resume_reading() override { real_->resume_reading(); }
  void flush(std::chrono::milliseconds limit) override { real_->flush(limit); }
  void shutdown() override { real_->shutdown(); }
  void close() override { real_->close(); }

 private:
  std::unique_ptr<lw::WebSocketClient> real_;
  std::shared_ptr<ScopedSentTexts::Sent> sent_;
};

}  // namespace

ScopedSentTexts::ScopedSentTexts() : sent_(std::make_shared<Sent>()) {
  // The factory captures this copy; naming sent_ in it would capture the object's address instead.
  std::shared_ptr<Sent> sent = sent_;
  lw::SetWebSocketFactoryForTesting([sent](const std::string& host, uint16_t port, const std::string& path, bool secure,
                                 lw::WebSocketHome home) -> std::unique_ptr<lw::WebSocketClient> {
    return std::make_unique<RecordingWebSocket>(lw::OpenTransportWebSocket(host, port, path, secure, home), sent);
  });
}

// This clears the factory and does not put an earlier one back, so two of these must not overlap.
ScopedSentTexts::~ScopedSentTexts() { lw::SetWebSocketFactoryForTesting(nullptr); }

std::vector<std::string> ScopedSentTexts::texts() const {
  std::lock_guard<std::mutex> g(sent_->lock);
  return sent_->texts;
}

}  // namespace lwtest
