#pragma once
// The host's side of the DevTools protocol: the one browser connection, the
// reader of that connection, the request ids, the calls awaiting replies,
// the page session and the page's execution contexts. The host owns one per
// browser session (a relaunched browser gets a new client) and hands it to
// the parts that talk to the browser. Always held by a shared_ptr: what the
// reader posts holds the client weakly, so a task that arrives after the
// client is gone does nothing. Window thread; members say where another
// thread may reach in.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cdp/browser_loss.h"
#include "cdp/cdp_connection.h"
#include "cdp/cdp_message.h"
#include "cdp/cdp_reader.h"
#include "cdp/execution_contexts.h"
#include "cdp/page.h"
#include "cdp/page_session.h"
#include "cdp/pending_calls.h"
#include "cdp/request_ids.h"

namespace lw {
class ChildProcess;
}

// What an ordered shutdown needs of the window that owns the browser: the
// browser process it launched (to see it exit), and closing the window.
struct ShutdownHooks {
  std::function<const lw::ChildProcess*()> browser;  // null when none runs
  std::function<void()> close_window;
  // True while the host drives a browser it did not start ([Browser]
  // AttachExisting=1): the close shuts only the host's own tab, never the
  // browser someone else runs.
  std::function<bool()> leave_browser_open;
};

// What the layers above do with what the browser sends, after the client's
// own bookkeeping; set by the host. Each may be left empty.
struct CdpHandlers {
  std::function<bool(const Json& message)> intercept;        // true: taken, goes nowhere else (captures)
  std::function<void(const CdpMessage& event)> binding;      // Runtime.bindingCalled
  std::function<void(const Json& params)> relayed_binding;   // the same, relayed from a target
  std::function<void()> page_loaded;                         // the page's load event
  std::function<void(int contextId, const std::string& origin)> default_context;  // a new document
  // A dialog opened in the page; it must be answered without waiting on
  // anything, since it holds the page's script until then.
  std::function<void(const JavaScriptDialog& dialog)> dialog_opening;
  // The script start-up registers for every new document (the bridge);
  // asked once the page's domains are enabled.
  std::function<std::string()> new_document_script;
  // Sees each message before it is parsed; true: taken whole (a capture's
  // data written straight from the text), it goes nowhere else.
  std::function<bool(const std::string& text)> intercept_text;
};

class CdpClient : public std::enable_shared_from_this<CdpClient> {
 public:
  // `generation` continues the count of the client this one replaces, so a
  // late notice of the lost session can never pass for one of this session.
  explicit CdpClient(int generation = 0) : loss_(generation) {}
  CdpClient(const CdpClient&) = delete;
  CdpClient& operator=(const CdpClient&) = delete;

  // The window thread writes it; the reader copies its socket pointer once.
  CdpConnection& connection() { return conn_; }
  RequestIds& ids() { return ids_; }  // any thread
  PendingCalls& pending() { return pending_; }
  ExecutionContexts& contexts() { return contexts_; }
  PageSession& session() { return session_; }
  const PageSession& session() const { return session_; }
  // Makes `next` the page session, as when the host moves to a page of its
  // own and back: the contexts of the page left are forgotten, the events it
  // still sends are dropped, and a wait for a reply that began before the
  // move ends at once (call throws BrowserLostError), since what it waited
  // for belonged to the page left.
  void switch_session(PageSession next);
  CdpReader& reader() { return reader_; }
  BrowserLoss& loss() { return loss_; }

  // Starts the reader on the connection for the current session generation;
  // what it receives comes to deliver().
  void start_reader();
  // Any thread: hands `text` to deliver() the way the reader does, after
  // everything posted before it (start-up reads before the reader runs).
  void post_message(std::string text);
  // Any thread: tells deliver_reader_stopped() that receiving failed, as the
  // reader does.
  void post_failure();

  // What the reader hands over (cdp/dispatch.cpp): one whole message, routed
  // on its top-level method.
  void deliver(std::string text);
  // The reader stopped: the connection is gone.
  void deliver_reader_stopped();
  // One message, parsed and routed (a message relayed from a target too).
  void dispatch(const std::string& text);

  // Set by the host once per client; read by the dispatch of what the reader
  // hands over.
  void set_handlers(CdpHandlers handlers) { handlers_ = std::move(handlers); }
  const CdpHandlers& handlers() const { return handlers_; }

  // Set by the host once per client; read by cdp/shutdown.h.
  void set_shutdown_hooks(ShutdownHooks hooks) { shutdown_ = std::move(hooks); }
  const ShutdownHooks& shutdown_hooks() const { return shutdown_; }

  // The host asks the browser to close (cdp/shutdown.h): from then on no
  // reply is waited for, and a wait this cuts short is no failure of what
  // waited (call throws BrowserLostError).
  void mark_closing() { closing_ = true; }
  bool closing() const { return closing_; }

  // Sends `text` on the connection; throws std::runtime_error("WebSocket
  // send failed") as CdpConnection::send does.
  void send(const std::string& text);
  // A command in the page session with an id of the command family, not
  // waited for.
  void command(const std::string& method, const std::string& params);
  // Sends `text`, a request carrying `id` whose reply nobody reads (a bridge
  // answer): that reply is known by its id and let go without being parsed.
  void send_unread(const std::string& text, int id);

  // Sends `request` (carrying `id`) and waits up to `timeout_ms` for the
  // reply, parsed once on arrival; nullopt when none came. Throws
  // BrowserLostError when the session is lost, the page session is
  // switched or the host closes the browser, before the reply came.
  std::optional<CdpMessage> call(const std::string& request, int id, int timeout_ms);

 private:
  void route(CdpMessage& msg);
  // True for an event of a page the client switched away from.
  bool from_page_left(const CdpMessage& msg) const;
  // True when `text` is the reply to a request of send_unread: it was taken.
  bool take_unread_reply(const std::string& text);

  RequestIds ids_;
  PendingCalls pending_;
  ExecutionContexts contexts_;
  PageSession session_;
  BrowserLoss loss_;
  CdpConnection conn_;
  ShutdownHooks shutdown_;
  CdpHandlers handlers_;
  std::vector<int> unread_;  // ids of send_unread requests whose reply is still to come
  int switches_ = 0;         // page session switches so far
  bool closing_ = false;
  std::vector<std::string> left_sessions_;  // the latest sessions switched away from
  // Last: stopped before the connection it reads goes.
  CdpReader reader_;
};
