#include "cdp/cdp_client.h"

#include "cdp/browser_loss.h"
#include "base/log.h"
#include "platform/event_loop.h"
#include "platform/window_task.h"

namespace {

// Removes the waiter's entry on every way out, a throwing send included, so
// a late response to a request that never left finds nobody.
class WaitEntry {
 public:
  WaitEntry(PendingCalls& pending, RequestIds& ids, int id) : pending_(pending), ids_(ids), id_(id) {
    pending_.open(id_);
    ids_.mark_in_flight(id_);
  }
  ~WaitEntry() {
    pending_.close(id_);
    ids_.release(id_);
  }
  WaitEntry(const WaitEntry&) = delete;
  WaitEntry& operator=(const WaitEntry&) = delete;

 private:
  PendingCalls& pending_;
  RequestIds& ids_;
  const int id_;
};

}  // namespace

CdpRequest CdpClient::request(std::string_view method, RequestShape shape) {
  return request_in(session_.session_id, method, shape);
}

CdpRequest CdpClient::request_in(std::string_view session, std::string_view method, RequestShape shape) {
  return CdpRequest(ids_.next(shape.family), method, session, shape.spacing, shape.params_size);
}

int CdpClient::send(CdpRequest&& request) {
  send_text(request.text());
  return request.id();
}

std::optional<CdpMessage> CdpClient::call(CdpRequest&& request, int timeout_ms) {
  const int id = request.id();
  if (closing_) throw BrowserLostError("the host closes the browser; request " + std::to_string(id) + " was not sent");
  WaitEntry entry(pending_, ids_, id);
  const int generation = loss_.generation();
  const int switches = switches_;
  conn_.send(request.text());
  // The loop returns the moment the reader posts, so the wait costs what the
  // browser costs; the arrival test also runs once with a time-out of 0.
  // Once the reader has ended nobody will deliver the response: stop at
  // once rather than hold the window thread for the whole time-out.
  auto& loop = lw::EventLoop::instance();
  const auto arrived = [this, id] { return pending_.arrived(id); };
  const auto sessionLost = [this, generation] { return loss_.generation() != generation; };
  const auto pageLeft = [this, switches] { return switches_ != switches; };
  loop.spin_until([&] { return arrived() || reader_.stopped() || sessionLost() || pageLeft() || closing_; },
                  timeout_ms);
  if (!arrived() && reader_.stopped()) {
    loop.process_pending();  // what the reader posted before it ended, its loss notice too
    if (!arrived()) WriteLog("SendAndWait: connection ended, id=" + std::to_string(id));
  }
  if (std::optional<CdpMessage> reply = pending_.take(id)) return reply;
  if (sessionLost()) throw BrowserLostError("the browser was lost before it answered request " + std::to_string(id));
  if (pageLeft()) throw BrowserLostError("the page was left before it answered request " + std::to_string(id));
  // A page's own Quit, or a signal, closed the browser under the wait: what
  // waited was cut short by the host, it did not fail.
  if (closing_) throw BrowserLostError("the host closed the browser before it answered request " + std::to_string(id));
  return std::nullopt;
}

void CdpClient::switch_session(PageSession next) {
  // A few are enough: a page left is closed right after, so its last events
  // arrive soon, and a long run must not keep every id it ever had.
  constexpr std::size_t kSessionsRemembered = 8;
  if (!session_.session_id.empty() && session_.session_id != next.session_id) {
    if (left_sessions_.size() >= kSessionsRemembered) left_sessions_.erase(left_sessions_.begin());
    left_sessions_.push_back(session_.session_id);
  }
  std::erase(left_sessions_, next.session_id);
  session_ = std::move(next);
  // Context ids are numbered per renderer: the page left may have used the
  // very ids the new one announces.
  contexts_.reset();
  ++switches_;
}

void CdpClient::send_text(const std::string& text) { conn_.send(text); }

void CdpClient::send_unread(CdpRequest&& request) {
  send_text(request.text());
  // A browser that stops replying must not make the list grow for ever; a
  // reply no longer listed takes the ordinary path, to the same end.
  constexpr size_t kMostUnread = 64;
  if (unread_.size() >= kMostUnread) unread_.erase(unread_.begin());
  unread_.push_back(request.id());
}

void CdpClient::command(std::string_view method, std::string_view params) {
  CdpRequest command = request(method, {.family = IdFamily::Command});
  if (!params.empty()) command.params(params);
  send(std::move(command));
}

int CdpClient::send_keeping_reply(CdpRequest&& request) {
  pending_.open(request.id());
  send_text(request.text());
  return request.id();
}

std::optional<CdpMessage> CdpClient::take_reply(int id) { return pending_.take(id); }

int CdpClient::send_held(CdpRequest&& request) {
  const int id = request.id();
  ids_.mark_in_flight(id);
  try {
    send_text(request.text());
  } catch (...) {
    // Nothing will answer a request that never left: the id is free again.
    ids_.release(id);
    throw;
  }
  return id;
}

void CdpClient::let_go(int id) { ids_.release(id); }

void CdpClient::on(const std::string& method, CdpEventHandler handler) { handlers_[method] = std::move(handler); }

void CdpClient::clear_handlers() {
  handlers_.clear();
  take_reply_ = nullptr;
  take_text_ = nullptr;
  new_document_script_ = nullptr;
}

void CdpClient::renew_session() {
  reader_.reset();
  conn_.close();
  session_ = {};
  contexts_.reset();
  // Replies of the lost browser can no longer come; waits still under way
  // close their own ids as they unwind, and ids still in flight are not
  // handed out again meanwhile.
  pending_ = PendingCalls();
  ids_.restart();
  unread_.clear();
  left_sessions_.clear();
  closing_ = false;
  // A wait begun before ends now, even one no loss notice has reached yet.
  ++switches_;
}

void CdpClient::start_reader() {
  const std::weak_ptr<CdpClient> self = weak_from_this();
  ReaderSink sink;
  sink.message = [self](std::string text) {
    if (const auto client = self.lock()) RunReportingErrors([&] { client->deliver(std::move(text)); });
  };
  sink.failed = [self] {
    if (const auto client = self.lock()) RunReportingErrors([&] { client->deliver_reader_stopped(); });
  };
  // The connection's I/O thread: the client is only ever reached, and so
  // only ever let go, on the window thread.
  sink.lost = [self](int lostGeneration, const std::string& why) {
    lw::EventLoop::instance().post([self, lostGeneration, why] {
      if (const auto client = self.lock()) client->loss().notice(lostGeneration, why);
    });
  };
  reader_.start(conn_, loss_.generation(), std::move(sink));
}

void CdpClient::post_message(std::string text) {
  lw::EventLoop::instance().post([self = weak_from_this(), text = std::move(text)]() mutable {
    if (const auto client = self.lock()) RunReportingErrors([&] { client->deliver(std::move(text)); });
  });
}

void CdpClient::post_failure() {
  lw::EventLoop::instance().post([self = weak_from_this()] {
    if (const auto client = self.lock()) RunReportingErrors([&] { client->deliver_reader_stopped(); });
  });
}
