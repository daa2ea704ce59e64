#include "cdp/cdp_reader.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/log.h"
#include "base/utf_text.h"
#include "cdp/ws_connection.h"
#include "platform/console.h"
#include "platform/event_loop.h"

namespace {

// How long stopping the reader lets the close handshake release the blocked
// receive before it closes the socket under it.
constexpr auto kShutdownGrace = std::chrono::seconds(3);
constexpr auto kCloseGrace = std::chrono::seconds(3);

// State shared by the window thread and the reader thread. The reader owns
// a reference too, so a thread that must be let go (it would not end) never
// touches freed memory.
struct ReaderState {
  ReaderState(WsConnection conn, int generation, ReaderSink sink)
      : conn(std::move(conn)), generation(generation), sink(std::make_shared<const ReaderSink>(std::move(sink))) {}
  const WsConnection conn;           // copied once on the window thread
  const int generation;              // session generation the reader serves
  // Called on the window thread only; posted tasks hold it, not the socket.
  const std::shared_ptr<const ReaderSink> sink;
  std::atomic<bool> terminated{false};
  // Set on the window thread when the session was given up: what the reader
  // posted before then must not reach the next session.
  std::shared_ptr<bool> discarded = std::make_shared<bool>(false);
  std::mutex lock;
  std::condition_variable ended_cv;
  bool ended = false;                // guarded by lock

  bool wait_ended(std::chrono::steady_clock::duration d) {
    std::unique_lock<std::mutex> g(lock);
    return ended_cv.wait_for(g, d, [this] { return ended; });
  }
};

// Dropped on arrival when the reader's session was discarded.
void PostMessageText(const std::shared_ptr<ReaderState>& state, std::string msg) {
  lw::EventLoop::instance().post([discarded = state->discarded, sink = state->sink, msg = std::move(msg)]() mutable {
    if (!*discarded && sink->message) sink->message(std::move(msg));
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

void Execute(const std::shared_ptr<ReaderState>& state) {
  WriteLog("TCDPReaderThread Execute: start");
  try {
    while (!state->terminated.load()) {
      std::string msg = WS_Recv(state->conn);
      // Counting a capture's length scans megabytes: only for a line someone reads.
      const bool logged = LogLineWanted();
      if (logged) WriteLog("TCDPReaderThread WS_Recv returned, len=" + std::to_string(Utf16Length(msg)));
      if (msg.empty()) {
        WriteLog("TCDPReaderThread: empty msg → break");
        NoticeUnexpectedEnd(state, "the connection to the browser ended");
        break;
      }
      PostMessageText(state, std::move(msg));
      if (logged) WriteLog("TCDPReaderThread: PostMessage(WM_CDPMSG)");
    }
  } catch (...) {
    WriteLog("TCDPReaderThread: exception → notify error");
    PostFailure(state);
    NoticeUnexpectedEnd(state, "receiving from the browser failed");
  }
  WriteLog("TCDPReaderThread Execute: end");
  {
    std::lock_guard<std::mutex> g(state->lock);
    state->ended = true;
  }
  state->ended_cv.notify_all();
}

}  // namespace

// The one reader (its log lines say "TCDPReaderThread"). Created and
// destroyed on the window thread.
class CdpReader::Thread {
 public:
  Thread(const WsConnection& conn, int generation, ReaderSink sink)
      : m_state(std::make_shared<ReaderState>(conn, generation, std::move(sink))) {
    // No window handle exists here; the line keeps its fixed shape.
    WriteLog("TCDPReaderThread ctor: hwnd=00000000");
    m_thread = std::thread(Execute, m_state);
  }

  ~Thread() { Stop(); }

  void Discard() { *m_state->discarded = true; }

  bool running() const {
    std::lock_guard<std::mutex> g(m_state->lock);
    return !m_state->ended;
  }

  // Terminate flag, close handshake to release the blocked receive, join.
  // A receive that the handshake does not release is forced by closing the
  // socket; a thread that still does not end is let go rather than hang the
  // window thread.
  void Stop() {
    if (!m_thread.joinable()) return;
    m_state->terminated.store(true);
    if (running()) {
      try {
        WS_Shutdown(m_state->conn);
      } catch (const std::exception& e) {
        WriteLog(std::string("StopReaderThread: shutdown failed: ") + e.what());
      }
      if (!m_state->wait_ended(kShutdownGrace)) {
        WriteLog("StopReaderThread: receive not released, closing the socket");
        if (m_state->conn.hWebSocket) {
          try {
            m_state->conn.hWebSocket->close();
          } catch (...) {
          }
        }
        if (!m_state->wait_ended(kCloseGrace)) {
          WriteLog("StopReaderThread: reader thread did not end, detached");
          m_thread.detach();
          return;
        }
      }
    }
    m_thread.join();
  }

 private:
  std::shared_ptr<ReaderState> m_state;
  std::thread m_thread;
};

CdpReader::CdpReader() {
  // Made after the event loop and the log it posts to, so it is destroyed
  // before them: a reader left running at exit must not post into a loop
  // that static destruction is tearing down.
  lw::EventLoop::instance();
  lw::Console::instance();
}

CdpReader::~CdpReader() { stop(); }

void CdpReader::start(const WsConnection& conn, int generation, ReaderSink sink) {
  if (thread_) return;
  thread_ = std::make_unique<Thread>(conn, generation, std::move(sink));
  ever_started_ = true;
}

void CdpReader::stop() { thread_.reset(); }

void CdpReader::discard() {
  if (!thread_) return;
  thread_->Discard();
  stop();
}

bool CdpReader::running() const { return thread_ && thread_->running(); }
