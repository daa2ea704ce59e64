#pragma once
// The host's side of the DevTools protocol: the one browser connection, the
// reader of that connection, the request ids and the framing of requests,
// the calls awaiting replies, the handlers of events, the page session and
// the page's execution contexts. The host owns one for its whole life and
// hands it to the parts that talk to the browser; a relaunched browser
// renews the session inside it. Always held by a shared_ptr: what the
// reader posts holds the client weakly, so a task that arrives after the
// client is gone does nothing. Window thread; members say where another
// thread may reach in.
#include <functional>
#include <memory>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cdp/browser_loss.h"
#include "cdp/cdp_connection.h"
#include "cdp/cdp_message.h"
#include "cdp/cdp_reader.h"
#include "cdp/cdp_request.h"
#include "cdp/console_tail.h"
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

// What a layer above does with an event of one method, after the client's
// own bookkeeping of it. A relayed event (one a target sent inside
// Target.receivedMessageFromTarget) comes with `relayed` set.
using CdpEventHandler = std::function<void(const CdpMessage& event)>;

// Where a request goes and how it is spelled; see cdp/cdp_request.h.
struct RequestShape {
  IdFamily family = IdFamily::Main;
  RequestSpacing spacing = RequestSpacing::kCompact;
  std::size_t params_size = 0;  // expected size of the params, to reserve once
};

class CdpClient : public std::enable_shared_from_this<CdpClient> {
 public:
  CdpClient() = default;
  CdpClient(const CdpClient&) = delete;
  CdpClient& operator=(const CdpClient&) = delete;

  // --- requests: the client assigns the id and frames the text ---
  // A request in the page session; add params, then send, call or
  // send_unread it.
  CdpRequest request(std::string_view method, RequestShape shape = {});
  // The same in the session `session`; "" makes a request to the browser
  // itself.
  CdpRequest request_in(std::string_view session, std::string_view method, RequestShape shape = {});
  // Sends it, not waited for; its id. Throws std::runtime_error("WebSocket
  // send failed") as CdpConnection::send does.
  int send(CdpRequest&& request);
  // Sends a request whose reply nobody reads (a bridge answer): that reply
  // is known by its id and let go without being parsed.
  void send_unread(CdpRequest&& request);
  // A command in the page session with an id of the command family, not
  // waited for; `params` "" sends none.
  void command(std::string_view method, std::string_view params = "");
  // Sends `request` and waits up to `timeout_ms` for the reply, parsed once
  // on arrival; nullopt when none came. Throws BrowserLostError when the
  // session is lost, the page session is switched or the host closes the
  // browser, before the reply came.
  std::optional<CdpMessage> call(CdpRequest&& request, int timeout_ms);
  // Sends `request` and keeps its reply, when it comes, for take_reply.
  int send_keeping_reply(CdpRequest&& request);
  // The reply kept for `id` (nullopt when none came yet); forgets the id
  // either way.
  std::optional<CdpMessage> take_reply(int id);
  // Sends a request whose reply the reply interceptor takes (a capture):
  // its id is not handed out again until let_go(id).
  int send_held(CdpRequest&& request);
  void let_go(int id);

  // --- events ---
  // `handler` sees each event of `method` from now on (replacing any
  // before), after the client's own bookkeeping of it. Page.loadEventFired
  // also stands for a lifecycle event named "load".
  void on(const std::string& method, CdpEventHandler handler);
  // Sees each reply before its waiter does; true: taken, it goes nowhere
  // else (captures).
  void set_reply_interceptor(std::function<bool(const Json& message)> take) { take_reply_ = std::move(take); }
  // Sees each message before it is parsed; true: taken whole (a capture's
  // data written straight from the text), it goes nowhere else.
  void set_text_interceptor(std::function<bool(const std::string& text)> take) { take_text_ = std::move(take); }
  // The script start-up registers for every new document (the bridge);
  // asked once the page's domains are enabled.
  void set_new_document_script(std::function<std::string()> script) { new_document_script_ = std::move(script); }
  std::string new_document_script() const { return new_document_script_ ? new_document_script_() : std::string(); }
  // Forgets every handler and interceptor: their owners are going.
  void clear_handlers();

  // --- the page's execution contexts ---
  // "" when the context was never announced.
  const std::string& context_origin(int contextId) const { return contexts_.origin(contextId); }
  // True only for a context that was announced and has gone since.
  bool context_gone(int contextId) const { return contexts_.gone(contextId); }
  // Page::exec runs the host's scripts in this context from now on (the
  // last trusted caller's), until its document goes.
  void run_host_scripts_in(int contextId) { contexts_.exec_id = contextId; }
  // Whether the bridge script was installed in the context, and noting it.
  bool bridge_installed(int contextId) const { return contexts_.bridged.count(contextId) != 0; }
  void note_bridge_installed(int contextId) { contexts_.bridged[contextId] = true; }
  // The page's default context and the one Page::exec aims at; 0 when none.
  int default_context_id() const { return contexts_.main_id; }
  int host_script_context_id() const { return contexts_.exec_id; }

  // --- the session ---
  // The window thread writes it; the reader copies its socket pointer once.
  CdpConnection& connection() { return conn_; }
  PageSession& session() { return session_; }
  const PageSession& session() const { return session_; }
  // Makes `next` the page session, as when the host moves to a page of its
  // own and back: the contexts of the page left are forgotten, the events it
  // still sends are dropped, and a wait for a reply that began before the
  // move ends at once (call throws BrowserLostError), since what it waited
  // for belonged to the page left.
  void switch_session(PageSession next);
  // The browser was lost: its reader, socket, session, contexts and the
  // replies still awaited from it are dropped, and ids start again, so the
  // next browser's session begins as the first did. Waits still under way
  // end (their generation has passed) and never see the new session's replies.
  void renew_session();
  CdpReader& reader() { return reader_; }
  BrowserLoss& loss() { return loss_; }
  // The page's last console lines; renew_session keeps them.
  ConsoleTail& console_tail() { return console_tail_; }

  // Starts the reader on the connection for the current session generation;
  // what it receives comes to deliver().
  void start_reader();
  // Any thread: hands `text` to deliver() the way the reader does, after
  // everything posted before it (start-up reads before the reader runs).
  void post_message(std::string text);
  // Any thread: tells deliver_reader_stopped() that receiving failed, as the
  // reader does.
  void post_failure();

  // What the reader hands over (cdp/cdp_client_routing.cpp): one whole message, routed
  // on its top-level method.
  void deliver(std::string text);
  // The reader stopped: the connection is gone.
  void deliver_reader_stopped();

  // Set by the host once; read by cdp/shutdown.h.
  void set_shutdown_hooks(ShutdownHooks hooks) { shutdown_ = std::move(hooks); }
  const ShutdownHooks& shutdown_hooks() const { return shutdown_; }

  // The host asks the browser to close (cdp/shutdown.h): from then on no
  // reply is waited for, and a wait this cuts short is no failure of what
  // waited (call throws BrowserLostError).
  void mark_closing() { closing_ = true; }
  bool closing() const { return closing_; }

  // Tests set up and look into what the client keeps.
  RequestIds& ids_for_testing() { return ids_; }
  PendingCalls& pending_for_testing() { return pending_; }
  ExecutionContexts& contexts_for_testing() { return contexts_; }

 private:
  void send_text(const std::string& text);
  // One message, parsed and routed (a message relayed from a target too).
  void dispatch(const std::string& text, bool relayed);
  void route(CdpMessage& msg);
  // The client's own part of an event; false: it goes no further.
  bool note_event(const CdpMessage& msg, const Json* params);
  void handle_event(const CdpMessage& msg);
  void on_context_created(const Json& params);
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
  ConsoleTail console_tail_;
  std::unordered_map<std::string, CdpEventHandler> handlers_;
  std::function<bool(const Json&)> take_reply_;
  std::function<bool(const std::string&)> take_text_;
  std::function<std::string()> new_document_script_;
  std::vector<int> unread_;  // ids of send_unread requests whose reply is still to come
  int switches_ = 0;         // page session switches so far
  bool closing_ = false;
  std::vector<std::string> left_sessions_;  // the latest sessions switched away from
  // Last: stopped before the connection it reads goes.
  CdpReader reader_;
};
