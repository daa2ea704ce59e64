/*
 * Builds a Runtime.bindingCalled event as JSON text and parses that same text into a CdpMessage,
 * so both forms carry the same fields.
 */
#include "support/binding_event.h"

#include "cdp/message_text.h"

namespace lwtest {

std::string BindingCalledText(const std::string& payload, const std::string& session, int context) {
  // The payload stays one JSON string, even when its text is itself JSON.
  Json params = {{"name", "nativeHost"}, {"payload", payload}};
  if (context != 0) params["executionContextId"] = context;
  Json msg = {{"method", "Runtime.bindingCalled"}, {"params", params}};
  if (!session.empty()) msg["sessionId"] = session;
  return msg.dump();
}

CdpMessage BindingCalled(const std::string& payload, const std::string& session, int context) {
  return ReadCdpMessage(BindingCalledText(payload, session, context));
}

}  // namespace lwtest
