#pragma once
// One received CDP message, parsed once and classified by its top-level
// members only: text inside a value (an evaluation that returns
// {"method":"Page.loadEventFired"}) never decides where a message goes, and
// a message with an id is always a reply. Handlers take the parsed message
// as it is, so nothing parses the same text twice.
#include <optional>
#include <string>

#include "cdp/message_text.h"

enum class CdpRoute {
  kBinding,     // event Runtime.bindingCalled
  kLoadEvent,   // event Page.loadEventFired
  kLifecycle,   // event Page.lifecycleEvent
  kConsole,     // events Runtime.consoleAPICalled and Log.entryAdded
  kGeneral,     // replies, every other event, JSON that is not an object
  kUnreadable,  // not JSON, or nested deeper than kMaxJsonDepth
};

struct CdpMessage {
  std::string text;         // as received
  std::optional<Json> json;  // nullopt only for kUnreadable
  CdpRoute route = CdpRoute::kUnreadable;
  bool has_id = false;      // a top-level id member of any kind: a reply
  int id = -1;              // its integer value; -1 when absent or not an integer
  std::string method;       // top-level method when it is a string, else ""
  std::string session_id;   // top-level sessionId text, else ""
  bool relayed = false;     // came inside Target.receivedMessageFromTarget
};

CdpMessage ReadCdpMessage(std::string text);
