#pragma once
// The system clipboard (the X CLIPBOARD selection on the display named by
// DISPLAY). Setting it makes this process the selection's owner: a thread of
// its own answers other clients' requests (UTF8_STRING, TEXT, STRING,
// TARGETS) until another client takes the selection or the process ends.
// Without a display both calls fail after one log line.
#include <optional>
#include <string>

namespace lw {

// Any thread. False when there is no display or the text cannot be served.
bool SetClipboardText(const std::string& text);

// Any thread. The selection's text as UTF-8; nullopt when there is no
// display, no owner, the owner refuses, or no answer comes within `timeout_ms`.
std::optional<std::string> GetClipboardText(int timeout_ms = 2000);

}  // namespace lw
