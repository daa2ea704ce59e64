/*
 * Matches replies to open ids: an entry made by open is filled by deliver and removed by take.
 */
#include "cdp/pending_calls.h"

#include <utility>

bool PendingCalls::arrived(int id) const {
  const auto it = calls_.find(id);
  return it != calls_.end() && it->second.done;
}

bool PendingCalls::deliver(CdpMessage& reply) {
  if (!reply.has_id || reply.id < 0) return false;
  const auto it = calls_.find(reply.id);
  if (it == calls_.end()) return false;
  it->second.done = true;
  it->second.reply = std::move(reply);
  return true;
}

std::optional<CdpMessage> PendingCalls::take(int id) {
  const auto it = calls_.find(id);
  if (it == calls_.end()) return std::nullopt;
  std::optional<CdpMessage> reply;
  // The reply has to be moved out before erase destroys the entry that holds it.
  if (it->second.done) reply = std::move(it->second.reply);
  calls_.erase(it);
  return reply;
}
