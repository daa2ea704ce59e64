#include "cdp/reader_thread.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "app/log.h"
#include "app/utf_text.h"
#include "app/window_messages.h"
#include "cdp/browser_loss.h"
#include "cdp/ws_connection.h"
#include "platform/console.h"
#include "platform/event_loop.h"

namespace {

// How long StopReaderThread lets the close handshake release the blocked
// receive before it closes the socket under it.
constexpr auto kShutdownGrace = std::chrono::seconds(3);
constexpr auto kCloseGrace = std::chrono::seconds(3);

// State shared by the window thread and the reader thread. The reader owns
// a reference too, so a thread that must be let go (it would not end) never
// touches freed memory.
struct ReaderState {
  ReaderState(WsConnection conn, int generation) : conn(std::move(conn)), generation(generation) {}
  const WsConnection conn;           // copied once on the window thread
  const int generation;              // session generation the reader serves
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

// WM_CDPMSG, dropped on arrival when the reader's session was discarded.
void PostMessageText(const std::shared_ptr<ReaderState>& state, std::string msg) {
  lw::EventLoop::instance().post([discarded = state->discarded, msg = std::move(msg)]() mutable {
    if (!*discarded) DispatchFormMessage(WM_CDPMSG, 0, std::move(msg));
  });
}

// A connection that ends while nobody asked it to means the browser is gone.
void NoticeUnexpectedEnd(const std::shared_ptr<ReaderState>& state, const std::string& why) {
  if (!state->terminated.load()) PostBrowserLoss(state->generation, why);
}

void Execute(const std::shared_ptr<ReaderState>& state) {
  WriteLog("TCDPReaderThread Execute: start");
  try {
    while (!state->terminated.load()) {
      std::string msg = WS_Recv(state->conn);
      WriteLog("TCDPReaderThread WS_Recv returned, len=" + std::to_string(Utf16Length(msg)));
      if (msg.empty()) {
        WriteLog("TCDPReaderThread: empty msg → break");
        NoticeUnexpectedEnd(state, "the connection to the browser ended");
        break;
      }
      PostMessageText(state, std::move(msg));
      WriteLog("TCDPReaderThread: PostMessage(WM_CDPMSG)");
    }
  } catch (...) {
    WriteLog("TCDPReaderThread: exception → notify error");
    PostFormMessage(WM_CDPMSG, 1);
    NoticeUnexpectedEnd(state, "receiving from the browser failed");
  }
  WriteLog("TCDPReaderThread Execute: end");
  {
    std::lock_guard<std::mutex> g(state->lock);
    state->ended = true;
  }
  state->ended_cv.notify_all();
}

// The one reader (TCDPReaderThread). Created and destroyed on the window thread.
class TCDPReaderThread {
 public:
  TCDPReaderThread(const WsConnection& conn, int generation)
      : m_state(std::make_shared<ReaderState>(conn, generation)) {
    // No window handle exists here; the line keeps its fixed shape.
    WriteLog("TCDPReaderThread ctor: hwnd=00000000");
    m_thread = std::thread(Execute, m_state);
  }

  ~TCDPReaderThread() { Stop(); }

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

TCDPReaderThread* g_ReaderThread = nullptr;  // window thread only
bool g_ReaderEverStarted = false;            // window thread only

// At process exit a reader that nobody stopped (a close by the user leaves it
// running) must not post into a loop that static destruction is tearing down.
struct ReaderExitGuard {
  ~ReaderExitGuard() {
    delete g_ReaderThread;
    g_ReaderThread = nullptr;
  }
};

}  // namespace

void StartReaderThread() {
  if (g_ReaderThread) return;
  // Constructed after the event loop and the log it uses, so it is
  // destroyed before them.
  lw::EventLoop::instance();
  lw::Console::instance();
  static ReaderExitGuard exitGuard;
  g_ReaderThread = new TCDPReaderThread(g_WsConn, SessionGeneration());
  g_ReaderEverStarted = true;
}

void StopReaderThread() {
  if (!g_ReaderThread) return;
  delete g_ReaderThread;
  g_ReaderThread = nullptr;
}

void DiscardReaderThread() {
  if (!g_ReaderThread) return;
  g_ReaderThread->Discard();
  StopReaderThread();
}

bool ReaderThreadRunning() { return g_ReaderThread && g_ReaderThread->running(); }

bool ReaderThreadStopped() { return g_ReaderEverStarted && !ReaderThreadRunning(); }
