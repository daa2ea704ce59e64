#include "legacy/input_synthesis.h"

#include <stdexcept>

#include "cdp/cdp_client.h"
#include "base/utf_text.h"
#include "cdp/cdp_connection.h"
#include "cdp/page_session.h"
#include "cdp/message_text.h"
#include "cdp/waits.h"
#include "legacy/legacy_text.h"

namespace {

// Input goes to the page, with ids of the family that answers at once.
CdpRequest InputRequest(CdpClient& client, const char* method, const std::string& params) {
  return client.request(method, {.family = IdFamily::Direct}).params("{" + params + "}");
}

std::string MouseParams(const char* type, int x, int y) {
  return std::string("\"type\":\"") + type + "\"" + ",\"x\":" + std::to_string(x) +
         ",\"y\":" + std::to_string(y) + ",\"button\":\"left\"" + ",\"clickCount\":1";
}

}  // namespace

void CDP_InsertText(CdpClient& client, const std::string& text) {
  std::string escaped = TrimBlanks(JsonEscape(text));
  escaped = ReplaceAll(ReplaceAll(escaped, "<br>", "\\n"), "[br]", "\\n");
  client.send(InputRequest(client, "Input.insertText", "\"text\":\"" + escaped + "\""));
}

void CDP_MouseClick(CdpClient& client, int x, int y) {
  std::string reply = ReplyText(client.call(
      InputRequest(client, "Input.dispatchMouseEvent", MouseParams("mousePressed", x, y)), kMousePressReplyTimeoutMs));
  if (reply.find("\"error\"") != std::string::npos)
    throw std::runtime_error("Input.dispatchMouseEvent (down) error: " + reply);
  client.send(InputRequest(client, "Input.dispatchMouseEvent", MouseParams("mouseReleased", x, y)));
}

std::string KeyText(const std::string& type, const std::string& key, int modifiers) {
  // Alt, Ctrl and Meta make a key a shortcut, which types nothing.
  constexpr int kShortcutModifiers = 1 | 2 | 4;
  if ((type != "keyDown" && type != "char") || (modifiers & kShortcutModifiers) != 0) return "";
  if (key == "Enter") return "\r";
  if (key == "Tab") return "\t";
  // A key named by one printable character types that character.
  const bool oneCharacter = !key.empty() && Utf8SequenceLength(key, 0) == key.size();
  return oneCharacter && static_cast<unsigned char>(key[0]) >= 0x20 && key != "\x7F" ? key : "";
}

void CDP_KeyEvent(CdpClient& client, const std::string& type, const std::string& key, const std::string& code,
                  int keyCode, int modifiers) {
  // Escaped, so a key such as " or \ cannot break the request apart.
  std::string params = "\"type\":\"" + JsonEscape(type) + "\"" + ",\"key\":\"" + JsonEscape(key) + "\"" +
                       ",\"code\":\"" + JsonEscape(code) + "\"" +
                       ",\"windowsVirtualKeyCode\":" + std::to_string(keyCode) +
                       ",\"nativeVirtualKeyCode\":" + std::to_string(keyCode);
  if (modifiers != 0) params += ",\"modifiers\":" + std::to_string(modifiers);
  // Without its text a key press has no default effect: Enter would not
  // submit a form nor a letter reach a text field.
  const std::string text = KeyText(type, key, modifiers);
  if (!text.empty()) params += ",\"text\":\"" + JsonEscape(text) + "\"";
  client.send(InputRequest(client, "Input.dispatchKeyEvent", params));
}
