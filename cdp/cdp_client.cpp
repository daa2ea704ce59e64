#include "cdp/cdp_client.h"

#include "cdp/browser_loss.h"
#include "cdp/reader_thread.h"
#include "base/log.h"
#include "platform/event_loop.h"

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

std::optional<CdpMessage> CdpClient::call(const std::string& request, int id, int timeout_ms) {
  WaitEntry entry(pending_, ids_, id);
  const int generation = loss_.generation();
  WS_Send(conn_, request);
  // The loop returns the moment the reader posts, so the wait costs what the
  // browser costs; the arrival test also runs once with a time-out of 0.
  // Once the reader has ended nobody will deliver the response: stop at
  // once rather than hold the window thread for the whole time-out.
  auto& loop = lw::EventLoop::instance();
  const auto arrived = [this, id] { return pending_.arrived(id); };
  const auto sessionLost = [this, generation] { return loss_.generation() != generation; };
  loop.spin_until([&] { return arrived() || reader_.stopped() || sessionLost(); }, timeout_ms);
  if (!arrived() && reader_.stopped()) {
    loop.process_pending();  // what the reader posted before it ended, its loss notice too
    if (!arrived()) WriteLog("SendAndWait: connection ended, id=" + std::to_string(id));
  }
  if (std::optional<CdpMessage> reply = pending_.take(id)) return reply;
  if (sessionLost()) throw BrowserLostError("the browser was lost before it answered request " + std::to_string(id));
  return std::nullopt;
}

void CdpClient::send(const std::string& text) { WS_Send(conn_, text); }

void CdpClient::start_reader(int generation) {
  ReaderSink sink = sink_;
  sink.lost = [](int lostGeneration, const std::string& why) { PostBrowserLoss(lostGeneration, why); };
  reader_.start(conn_, generation, std::move(sink));
}

void CdpClient::post_message(std::string text) {
  lw::EventLoop::instance().post([sink = sink_.message, text = std::move(text)]() mutable {
    if (sink) sink(std::move(text));
  });
}

void CdpClient::post_failure() {
  lw::EventLoop::instance().post([sink = sink_.failed] {
    if (sink) sink();
  });
}

// The one namespace-scope object of the CDP core until the host owns it:
// every forwarder below reaches the state through it.
CdpClient& TheCdpClient() {
  static CdpClient client;
  return client;
}

int NextRequestId() { return TheCdpClient().ids().next(IdFamily::Main); }
int NextCommandId() { return TheCdpClient().ids().next(IdFamily::Command); }
int NextCloseId() { return TheCdpClient().ids().next(IdFamily::Close); }
int NextDirectId() { return TheCdpClient().ids().next(IdFamily::Direct); }
void MarkIdInFlight(int id) { TheCdpClient().ids().mark_in_flight(id); }
void ReleaseIdInFlight(int id) { TheCdpClient().ids().release(id); }
void SetLastOverflowId(int id) { TheCdpClient().ids().set_last_overflow(id); }

PendingCalls& PendingCdpCalls() { return TheCdpClient().pending(); }

void NoteContextCreated(int contextId) { TheCdpClient().contexts().created(contextId); }
void NoteContextDestroyed(int contextId) { TheCdpClient().contexts().destroyed(contextId); }
void NoteContextsCleared() { TheCdpClient().contexts().cleared(); }
bool ContextGone(int contextId) { return TheCdpClient().contexts().gone(contextId); }

int SessionGeneration() { return TheCdpClient().loss().generation(); }
bool SessionLost() { return TheCdpClient().loss().lost(); }
void SetBrowserLossHandler(std::function<bool()> wanted, std::function<void(const std::string& why)> on_loss) {
  TheCdpClient().loss().set_handler(std::move(wanted), std::move(on_loss));
}
void ClearBrowserLossHandler() { TheCdpClient().loss().set_handler(nullptr, nullptr); }
void NoticeBrowserLoss(int generation, const std::string& why) { TheCdpClient().loss().notice(generation, why); }
void PostBrowserLoss(int generation, const std::string& why) {
  lw::EventLoop::instance().post([generation, why] { NoticeBrowserLoss(generation, why); });
}
void WatchBrowserSession(const std::shared_ptr<lw::ChildProcess>& browser) { TheCdpClient().loss().watch(browser); }

void StartReaderThread() { TheCdpClient().start_reader(SessionGeneration()); }
void StopReaderThread() { TheCdpClient().reader().stop(); }
void DiscardReaderThread() { TheCdpClient().reader().discard(); }
bool ReaderThreadRunning() { return TheCdpClient().reader().running(); }
bool ReaderThreadStopped() { return TheCdpClient().reader().stopped(); }
