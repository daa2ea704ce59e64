#pragma once
// Typing, clicking and raw key events in the attached page, as CDP Input
// requests on the page session. Window thread only. Send failures are
// raised as std::runtime_error.
#include <string>

class CdpClient;

// Time the mouse press may take to be answered before the click fails.
inline constexpr int kMousePressReplyTimeoutMs = 10000;

// Inserts the text at the page's focus; blanks at both ends are dropped and
// "<br>" / "[br]" become line feeds. Not awaited.
void CDP_InsertText(CdpClient& client, const std::string& text);
// Left click at viewport coordinates (CSS pixels). The press is awaited;
// an error reply (or no reply in time) raises "Input.dispatchMouseEvent
// (down) error: " + the reply, and then no release is sent.
void CDP_MouseClick(CdpClient& client, int x, int y);
// One key event; type, key and code are sent as given. A keyDown or char
// event without Alt, Ctrl or Meta carries the key's text (Enter "\r", Tab
// "\t", a key named by one printable character that character), so the
// press has its default effect. Not awaited.
void CDP_KeyEvent(CdpClient& client, const std::string& type, const std::string& key, const std::string& code,
                  int keyCode, int modifiers);
