/*
 * Passes a parsed reply to the pending call with its id, and turns a call's result into text.
 */
#include "cdp/waits.h"

#include "base/log.h"

std::string ReplyText(const std::optional<CdpMessage>& reply) {
  return reply ? reply->text : std::string(kTimeoutResponse);
}

std::string ReplyText(std::optional<CdpMessage>&& reply) {
  return reply ? std::move(reply->text) : std::string(kTimeoutResponse);
}

bool HandleCDPResponse(PendingCalls& pending, CdpMessage& msg) {
  // Copied first: a match moves msg away before the log line needs the id.
  const int id = msg.id;
  if (!pending.deliver(msg)) return false;
  WriteLog("HandleCDPResponse matched id=" + std::to_string(id));
  return true;
}

void HandleCDPResponse(PendingCalls& pending, const std::string& text) {
  CdpMessage msg = ReadCdpMessage(text);
  HandleCDPResponse(pending, msg);
}
