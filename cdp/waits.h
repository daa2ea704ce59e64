#pragma once
// The hand-over of a reply to its waiter: CdpClient::call opens the id and
// pumps the window thread's loop until the dispatcher hands the parsed reply
// over or the time-out passes. Window thread only.
#include <optional>
#include <string>

#include "cdp/cdp_message.h"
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
