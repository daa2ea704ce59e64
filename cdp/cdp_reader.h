#pragma once
// The one receiver of the browser WebSocket (log name "TCDPReaderThread"):
// it hands each whole message to the window thread, through the event loop,
// in the order received, from the thread that read it (the window thread
// itself for the host's connection, which lives on the loop). An end of the
// connection that nobody asked for is reported to the window thread as a
// browser loss (see cdp/browser_loss.h). Created, started and stopped on the
// window thread.
//
// The hand-off is bounded: while the window thread has kMaxQueuedMessages
// messages (or kMaxQueuedBytes) not yet handled, the connection stops
// reading, so a page that floods the console faster than the host can show
// it (or than whoever reads standard output takes it) fills the socket and
// the browser's buffer, never the host's memory.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "cdp/cdp_connection.h"

// Run on the window thread, never on the reader's.
struct ReaderSink {
  std::function<void(std::string text)> message;  // one whole message
  std::function<void()> failed;                   // receiving failed; the reader has ended
  // The connection's I/O thread: the connection of session `generation`
  // ended while nobody asked it to, which means the browser is gone.
  std::function<void(int generation, const std::string& why)> lost;
};

class CdpReader {
 public:
  static constexpr int kMaxQueuedMessages = 256;
  static constexpr size_t kMaxQueuedBytes = 4u << 20;
  CdpReader();
  ~CdpReader();
  CdpReader(const CdpReader&) = delete;
  CdpReader& operator=(const CdpReader&) = delete;

  // Starts reading `conn` for session `generation`; nothing when one runs.
  void start(const CdpConnection& conn, int generation, ReaderSink sink);
  // Shuts the connection down and waits (bounded) for the end of delivery;
  // nothing is posted after it returns.
  void stop();
  // Stops the reader of a lost session; messages it posted that have not
  // been handled yet are dropped, so none reaches the session that replaces it.
  void discard();
  // The same, and the reader counts as never started: for a connection of
  // a new browser that start-up still reads itself.
  void reset();
  // From now on reading is never held back for the window thread: for a
  // window thread about to block without pumping (the close at the end).
  void stop_holding_back();
  bool running() const;
  // True once a reader has run and none runs now: nothing will deliver
  // another response (the connection ended, failed or was shut down).
  bool stopped() const { return ever_started_ && !running(); }

 private:
  class Delivery;
  std::unique_ptr<Delivery> delivery_;
  bool ever_started_ = false;
};
