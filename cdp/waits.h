#pragma once
// Replies and what they say: the hand-over of a reply to its waiter
// (CdpClient::call opens the id and pumps the window thread's loop until the
// dispatcher hands the parsed reply over or the time-out passes), script
// results and errors, and the replies start-up reads before the reader runs.
// Window thread only.
#include <optional>
#include <stdexcept>
#include <string>

#include "cdp/cdp_connection.h"
#include "cdp/cdp_message.h"
#include "cdp/message_text.h"
#include "cdp/pending_calls.h"

inline constexpr const char* kTimeoutResponse = "{\"error\":\"timeout\"}";

// The whole text of a reply CdpClient::call waited for, or kTimeoutResponse
// when none came (also early, once the reader has ended).
std::string ReplyText(const std::optional<CdpMessage>& reply);
std::string ReplyText(std::optional<CdpMessage>&& reply);  // the text moves out
// Hands a reply to the waiter of its top-level id (the dispatcher calls it):
// on a match the message moves into the waiter's entry (true), else it is
// left alone.
bool HandleCDPResponse(PendingCalls& pending, CdpMessage& msg);
// The same for a reply not read yet.
void HandleCDPResponse(PendingCalls& pending, const std::string& text);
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

// The rendered result of a Runtime.evaluate reply (returnByValue): strings
// as they are, numbers and booleans as JSON, null as "", objects as
// "[object]". Throws ScriptError for a reply with exceptionDetails.
std::string EvaluationResult(const CdpMessage& reply);
// Start-up only (before the reader starts): first received message holding "\"id\":".
std::string SendAndReadReply(const CdpConnection& conn, const std::string& request);
// Target id of the first page target (or the first whose url contains
// `filter`). Throws "getTargets: JSON parse error" / "getTargets: targetInfos missing".
std::string getTargets(const std::string& response, const std::string& filter);
