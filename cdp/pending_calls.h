#pragma once
// Calls that await their reply, by request id. A reply is parsed once when it
// arrives and handed over whole, so the caller reads the parsed message and
// nothing parses the same text again. Window thread only.
#include <map>
#include <optional>

#include "cdp/cdp_message.h"

struct PendingCall {
  bool done = false;
  CdpMessage reply;  // meaningful once done
};

class PendingCalls {
 public:
  // From now on a reply with this id is kept for the caller.
  void open(int id) { calls_[id] = PendingCall{}; }
  // Forgets the id, reply or not: a late reply then finds nobody.
  void close(int id) { calls_.erase(id); }
  bool arrived(int id) const;
  // A reply for an open id moves into its entry (true); else it stays with
  // the caller, untouched.
  bool deliver(CdpMessage& reply);
  // The reply when it has arrived, else nullopt; forgets the id either way.
  std::optional<CdpMessage> take(int id);
  bool empty() const { return calls_.empty(); }

 private:
  std::map<int, PendingCall> calls_;
};
