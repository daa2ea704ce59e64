#pragma once
// Request/response correlation. Every caller that needs Chromium's answer
// opens its id among the pending calls and pumps the window thread's loop
// until the dispatcher hands the parsed reply over or the time-out passes.
// Window thread only.
#include <optional>
#include <stdexcept>
#include <string>

#include "cdp/cdp_message.h"
#include "cdp/message_text.h"
#include "cdp/pending_calls.h"
#include "cdp/ws_connection.h"

// Forwarder to the pending calls of the process's one CDP client
// (cdp/cdp_client.h), kept while callers move over to it.
PendingCalls& PendingCdpCalls();

inline constexpr const char* kTimeoutResponse = "{\"error\":\"timeout\"}";
// Time-out of EvalJS: long enough for slow page scripts, never for ever.
inline constexpr int kEvalJsTimeoutMs = 60000;

// Sends `request` (which already carries `id`) and waits up to `timeout_ms`.
// Returns the whole response text or kTimeoutResponse, which also comes
// early once the reader thread has ended (no response can arrive any more).
// Send errors propagate. When the session is lost during the wait (see
// cdp/browser_loss.h) it throws BrowserLostError at once.
std::string SendAndWait(const std::string& request, int id, int timeout_ms);
// The same wait, keeping the reply as parsed on arrival; nullopt where
// SendAndWait gives kTimeoutResponse. Both wait through the process's one
// CDP client (CdpClient::call).
std::optional<CdpMessage> CallCdp(const std::string& request, int id, int timeout_ms);
// Hands a reply to the waiter of its top-level id (the dispatcher calls it):
// on a match the message moves into the waiter's entry (true), else it is
// left alone.
bool HandleCDPResponse(CdpMessage& msg);
// The same for a reply not read yet.
void HandleCDPResponse(const std::string& text);
// A script evaluated in the page threw (or its promise was rejected), or no
// answer came. what() is the log text: "JS exception: " and the response,
// or the time-out's sentence; reason() is what a user needs to hear, such
// as "SyntaxError: Unexpected number".
class ScriptError : public std::runtime_error {
 public:
  ScriptError(const std::string& what, std::string reason)
      : std::runtime_error(what), m_reason(std::move(reason)) {}
  const std::string& reason() const { return m_reason; }

 private:
  std::string m_reason;
};

// The user's sentence for a Runtime.evaluate response with exceptionDetails:
// the first line of the exception's description, else the details' text
// with the thrown value; "" when the response holds no exception.
std::string ScriptExceptionReason(const std::string& response);

// Runtime.evaluate in the session, awaiting promises; the rendered result.
// Throws ScriptError when the script threw, and when no answer came within
// `timeout_ms` or the connection ended first: a script that never answered
// has no value.
std::string EvalJS(const std::string& sessionId, const std::string& script, int timeout_ms = kEvalJsTimeoutMs);
// For a request sent without waiting whose answer matters later: keeps the
// response to `id` when it arrives.
void WatchResponse(int id);
// The kept response, or nullopt when none has arrived; forgets `id` either way.
std::optional<CdpMessage> TakeWatchedResponse(int id);
// Fire-and-forget session command with an id of the command family.
void SendSessionCommand(const std::string& method, const std::string& params);
// Start-up only (before the reader thread): first received message holding "\"id\":".
std::string SendAndReadReply(const WsConnection& conn, const std::string& request);
// Target id of the first page target (or the first whose url contains
// `filter`). Throws "getTargets: JSON parse error" / "getTargets: targetInfos missing".
std::string getTargets(const std::string& response, const std::string& filter);
