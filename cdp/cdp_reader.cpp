#include "cdp/cdp_reader.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <string>

#include "base/log.h"
#include "base/utf_text.h"
#include "cdp/cdp_connection.h"
#include "platform/console.h"
#include "platform/event_loop.h"

namespace {

// How long stopping the reader lets the close handshake end the delivery
// before it closes the socket under it.
constexpr auto kShutdownGrace = std::chrono::seconds(3);
constexpr auto kCloseGrace = std::chrono::seconds(3);

// State shared by the window thread and the connection's I/O thread, which
// calls the reader as messages arrive. The connection holds it weakly, so a
// delivery that outlives stop() finds nothing to post to; it holds no
// socket, so the last owner of one is never the connection's own thread.
struct ReaderState {
  ReaderState(int generation, ReaderSink sink)
      : generation(generation), sink(std::make_shared<const ReaderSink>(std::move(sink))) {}
  const int generation;              // session generation the reader serves
  // Called on the window thread only; posted tasks hold it, not the socket.
  const std::shared_ptr<const ReaderSink> sink;
  std::atomic<bool> terminated{false};
  // Set once stop() gave up waiting: a late delivery then posts nothing.
  std::atomic<bool> released{false};
  // Set on the window thread when the session was given up: what the reader
  // posted before then must not reach the next session.
  std::shared_ptr<bool> discarded = std::make_shared<bool>(false);
  std::mutex lock;
  std::condition_variable ended_cv;
  bool ended = false;                // guarded by lock

  // Posted to the window thread and not handled yet.
  std::atomic<int> queued_messages{0};
  std::atomic<size_t> queued_bytes{0};
  bool reading_paused = false;         // guarded by lock
  std::atomic<bool> never_hold{false};
  // Window thread: lets the connection read again. Holds the socket
  // weakly, as the rest of the state does not hold it at all.
  std::function<void()> resume_reading;

  bool queue_full() const {
    return queued_messages.load() >= CdpReader::kMaxQueuedMessages ||
           queued_bytes.load() >= CdpReader::kMaxQueuedBytes;
  }
  // Reading goes on once a quarter of the bound is left, not at the first
  // message handled, so the threads do not take turns message by message.
  bool queue_drained() const {
    return queued_messages.load() <= CdpReader::kMaxQueuedMessages / 4 &&
           queued_bytes.load() <= CdpReader::kMaxQueuedBytes / 4;
  }
  // Window thread.
  void handled(size_t bytes) {
    queued_messages.fetch_sub(1);
    queued_bytes.fetch_sub(bytes);
    if (queue_drained()) let_reading_go();
  }
  // The connection's thread, after posting: true holds the next read back
  // while the window thread is behind. A paused reader is resumed by the
  // window thread once it caught up (handled() above); the counts change
  // before the lock is taken there, so no resume can be missed.
  bool hold_reading() {
    if (never_hold.load()) return false;
    std::lock_guard<std::mutex> g(lock);
    if (!queue_full()) return false;
    reading_paused = true;
    return true;
  }
  // Window thread.
  void let_reading_go() {
    {
      std::lock_guard<std::mutex> g(lock);
      if (!reading_paused) return;
      reading_paused = false;
    }
    if (resume_reading) resume_reading();
  }

  bool wait_ended(std::chrono::steady_clock::duration d) {
    std::unique_lock<std::mutex> g(lock);
    return ended_cv.wait_for(g, d, [this] { return ended; });
  }
};

// Dropped on arrival when the reader's session was discarded.
void PostMessageText(const std::shared_ptr<ReaderState>& state, std::string msg) {
  const size_t bytes = msg.size();
  state->queued_messages.fetch_add(1);
  state->queued_bytes.fetch_add(bytes);
  lw::EventLoop::instance().post([state, msg = std::move(msg), bytes]() mutable {
    state->handled(bytes);
    if (!*state->discarded && state->sink->message) state->sink->message(std::move(msg));
  });
}

void PostFailure(const std::shared_ptr<ReaderState>& state) {
  lw::EventLoop::instance().post([sink = state->sink] {
    if (sink->failed) sink->failed();
  });
}

// A connection that ends while nobody asked it to means the browser is gone.
void NoticeUnexpectedEnd(const std::shared_ptr<ReaderState>& state, const std::string& why) {
  if (!state->terminated.load() && state->sink->lost) state->sink->lost(state->generation, why);
}

// The connection's thread: one whole message, posted as it came. False
// holds the reading back.
bool OnMessage(const std::shared_ptr<ReaderState>& state, std::string msg) {
  if (state->released.load()) return true;
  // Counting a capture's length scans megabytes: only for a line someone reads.
  const bool logged = LogLineWanted();
  if (logged) WriteLog("TCDPReaderThread WS_Recv returned, len=" + std::to_string(Utf16Length(msg)));
  PostMessageText(state, std::move(msg));
  if (logged) WriteLog("TCDPReaderThread: PostMessage(WM_CDPMSG)");
  return !state->hold_reading();
}

// The connection's thread (or the one that shut it down): the last call.
void OnEnd(const std::shared_ptr<ReaderState>& state, int32_t code) {
  if (!state->released.load()) {
    if (code >= 0) {
      if (LogLineWanted()) WriteLog("TCDPReaderThread WS_Recv returned, len=0");
      WriteLog("TCDPReaderThread: empty msg → break");
      NoticeUnexpectedEnd(state, "the connection to the browser ended");
    } else {
      WriteLog("TCDPReaderThread: exception → notify error");
      PostFailure(state);
      NoticeUnexpectedEnd(state, "receiving from the browser failed");
    }
    WriteLog("TCDPReaderThread Execute: end");
  }
  {
    std::lock_guard<std::mutex> g(state->lock);
    state->ended = true;
  }
  state->ended_cv.notify_all();
}

}  // namespace

// The one reader (its log lines say "TCDPReaderThread"): no thread of its
// own, the connection hands it each message on the thread that read it, the
// window thread for a connection on the loop, so a reply reaches the code
// waiting for it without a thread switch. Created and destroyed on the
// window thread.
class CdpReader::Delivery {
 public:
  Delivery(const CdpConnection& conn, int generation, ReaderSink sink)
      : conn_(conn), state_(std::make_shared<ReaderState>(generation, std::move(sink))) {
    // No window handle exists here; the line keeps its fixed shape.
    WriteLog("TCDPReaderThread ctor: hwnd=00000000");
    WriteLog("TCDPReaderThread Execute: start");
    lw::WebSocketReceiver receiver;
    const std::weak_ptr<ReaderState> weak = state_;
    receiver.message = [weak](std::string msg) {
      const auto state = weak.lock();
      return !state || OnMessage(state, std::move(msg));
    };
    receiver.ended = [weak](int32_t code, const std::string&) {
      if (const auto state = weak.lock()) OnEnd(state, code);
    };
    state_->resume_reading = conn_.reading_resumer();
    conn_.deliver(std::move(receiver));
  }

  ~Delivery() { Stop(); }

  void Discard() { *state_->discarded = true; }

  void NeverHold() {
    state_->never_hold.store(true);
    state_->let_reading_go();
  }

  bool running() const {
    std::lock_guard<std::mutex> g(state_->lock);
    return !state_->ended;
  }

  // Terminate flag, close handshake to end the delivery, wait for its end.
  // A delivery that the handshake does not end is forced by closing the
  // socket; one that still does not end is let go rather than hang the
  // window thread.
  void Stop() {
    if (state_->released.load()) return;
    state_->terminated.store(true);
    if (running()) {
      try {
        conn_.shutdown();
      } catch (const std::exception& e) {
        WriteLog(std::string("StopReaderThread: shutdown failed: ") + e.what());
      }
      if (!state_->wait_ended(kShutdownGrace)) {
        WriteLog("StopReaderThread: receive not released, closing the socket");
        // Closed through a copy: this one keeps the socket alive until the
        // delivery is destroyed, whatever the window thread has let go.
        try {
          CdpConnection(conn_).close();
        } catch (...) {
          // A close that fails leaves the socket ending anyway; the wait below is bounded.
        }
        if (!state_->wait_ended(kCloseGrace)) WriteLog("StopReaderThread: reader thread did not end, detached");
      }
    }
    state_->released.store(true);
  }

 private:
  const CdpConnection conn_;  // copied once on the window thread
  std::shared_ptr<ReaderState> state_;
};

CdpReader::CdpReader() {
  // Made after the event loop and the log it posts to, so it is destroyed
  // before them: a delivery left running at exit must not post into a loop
  // that static destruction is tearing down.
  lw::EventLoop::instance();
  lw::Console::instance();
}

CdpReader::~CdpReader() { stop(); }

void CdpReader::start(const CdpConnection& conn, int generation, ReaderSink sink) {
  if (delivery_) return;
  delivery_ = std::make_unique<Delivery>(conn, generation, std::move(sink));
  ever_started_ = true;
}

void CdpReader::stop() { delivery_.reset(); }

void CdpReader::discard() {
  if (!delivery_) return;
  delivery_->Discard();
  stop();
}

void CdpReader::reset() {
  discard();
  ever_started_ = false;
}

void CdpReader::stop_holding_back() {
  if (delivery_) delivery_->NeverHold();
}

bool CdpReader::running() const { return delivery_ && delivery_->running(); }
