// Typing, clicking and key events as the browser receives them, through a
// scripted WebSocket; both directly and through ExecuteNative requests.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "base/json_text.h"
#include "cdp/cdp_connection.h"
#include "cdp/page_session.h"
#include "cdp/cdp_client.h"
#include "steps/step_runner.h"
#include "legacy/execute_native.h"
#include "legacy/input_synthesis.h"
#include "support/fake_websocket.h"
#include "support/legacy_home.h"

namespace {

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Builds the exact text of a request; params is the inside of the braces, already escaped. The
// tests compare strings, so the order of the members and the lack of blanks count as well.
std::string Request(int id, const std::string& method, const std::string& params) {
  return "{\"id\":" + std::to_string(id) + ",\"sessionId\":\"S1\",\"method\":\"" + method + "\",\"params\":{" +
         params + "}}";
}

// Puts a fake WebSocket under the app's connection and gives the session the id S1, which each
// expected request carries. Tests read what was sent from the fake, and script replies only where
// the code waits for one.
class InputSynthesisTest : public ::testing::Test {
 protected:
  void SetUp() override {
    legacy.app().cdp().session().session_id = "S1";
    legacy.app().cdp().connection() = CdpConnection(ws.fake);
  }
  // Members are destroyed in reverse order, so ws goes before legacy. The app gets an empty
  // connection first and does not keep the fake socket past its life.
  void TearDown() override { legacy.app().cdp().connection() = CdpConnection(); }

  // The browser answers each mouse press through the window thread, as the
  // connection's I/O thread would hand it over.
  void AnswerPresses(const std::string& resultOrError) {
    // Only presses are answered. A release gets no reply, so a click that waited for one would not
    // get it here.
    ws->set_on_send([this, resultOrError](const std::string& sent) {
      if (!Has(sent, "mousePressed")) return;
      // The reply must carry the id of the request it answers, so the id is taken from the message
      // just sent.
      std::string id = JsonText((*ParseJson(sent))["id"]);
      legacy.app().cdp().post_message("{\"id\":" + id + "," + resultOrError + "}");
    });
  }

  lwtest::LegacyHome legacy;
  lwtest::ScopedFakeWebSocket ws;
};

// Blanks at both ends are dropped, and <br> and [br] each become one line feed, while a CR LF
// already in the text stays as it is. In the first case the backslash and t are two typed
// characters and get a doubled backslash; the real tab becomes \t.
TEST_F(InputSynthesisTest, InsertTextEscapesTrimsAndTurnsMarkersIntoLineFeeds) {
  struct Case {
    std::string text, sent;
  } cases[] = {
      {"q\"b\\t\tz", "q\\\"b\\\\t\\tz"},
      {"  ab  ", "ab"},
      {"a<br>b[br]c", "a\\nb\\nc"},
      {"a\r\nb", "a\\r\\nb"},
      {"\xE6\x97\xA5\xE6\x9C\xAC", "\xE6\x97\xA5\xE6\x9C\xAC"},
  };
  // The first request on a new connection has the id 3001, and the counter is raised before each
  // comparison.
  int id = 3000;
  for (const auto& c : cases) {
    CDP_InsertText(legacy.app().cdp(), c.text);
    EXPECT_EQ(ws->sent().back(), Request(++id, "Input.insertText", "\"text\":\"" + c.sent + "\"")) << c.text;
  }
}

// With modifiers 0 the member is left out altogether, not sent as 0.
TEST_F(InputSynthesisTest, KeyEventSendsModifiersOnlyWhenSet) {
  CDP_KeyEvent(legacy.app().cdp(), "keyUp", "a", "KeyA", 65, 0);
  CDP_KeyEvent(legacy.app().cdp(), "keyUp", "a", "KeyA", 65, 2);
  ASSERT_EQ(ws->sent().size(), 2u);
  EXPECT_EQ(ws->sent()[0], Request(3001, "Input.dispatchKeyEvent",
                                   "\"type\":\"keyUp\",\"key\":\"a\",\"code\":\"KeyA\","
                                   "\"windowsVirtualKeyCode\":65,\"nativeVirtualKeyCode\":65"));
  EXPECT_TRUE(ws->sent()[1].ends_with(",\"nativeVirtualKeyCode\":65,\"modifiers\":2}}"));
}

// Text goes along only with keyDown and char, and only for a key that types something: a single
// character, or Enter and Tab as their control characters. Ctrl or Alt suppresses it, Shift does
// not, and names such as Backspace must not be typed out as words.
TEST_F(InputSynthesisTest, KeyPressesCarryTheTextTheyType) {
  struct Case {
    std::string type, key;
    int modifiers;
    std::string text;  // the text member as sent; "" = none
  } cases[] = {
      {"keyDown", "Enter", 0, "\\r"},      {"keyDown", "Tab", 0, "\\t"},
      {"keyDown", "a", 0, "a"},            {"char", "Q", 8, "Q"},  // Shift still types
      {"keyDown", "\xE6\x97\xA5", 0, "\xE6\x97\xA5"},
      {"keyDown", " ", 0, " "},            {"keyDown", "\"", 0, "\\\""},
      {"keyDown", "a", 2, ""},             {"keyDown", "a", 1, ""},  // Ctrl, Alt: shortcuts
      {"keyUp", "Enter", 0, ""},           {"rawKeyDown", "Enter", 0, ""},
      {"keyDown", "Backspace", 0, ""},     {"keyDown", "ArrowLeft", 0, ""},
  };
  for (const auto& c : cases) {
    // The code and key number stay the same throughout, so only the type, the key and the
    // modifiers can decide the text.
    CDP_KeyEvent(legacy.app().cdp(), c.type, c.key, "Code", 1, c.modifiers);
    const std::string sent = ws->sent().back();
    // Parsing the message catches a key such as the double quote going out unescaped.
    EXPECT_TRUE(ParseJson(sent)) << sent;
    if (c.text.empty())
      EXPECT_FALSE(Has(sent, "\"text\"")) << sent;
    else
      EXPECT_TRUE(sent.ends_with(",\"text\":\"" + c.text + "\"}}")) << sent;
  }
}

// The press must be answered before the release is sent. Both carry the same position, and a
// negative coordinate goes through unchanged.
TEST_F(InputSynthesisTest, MouseClickWaitsForThePressThenReleases) {
  AnswerPresses("\"result\":{}");
  CDP_MouseClick(legacy.app().cdp(), -5, 40);
  ASSERT_EQ(ws->sent().size(), 2u);
  const std::string tail = ",\"x\":-5,\"y\":40,\"button\":\"left\",\"clickCount\":1";
  EXPECT_EQ(ws->sent()[0], Request(3001, "Input.dispatchMouseEvent", "\"type\":\"mousePressed\"" + tail));
  EXPECT_EQ(ws->sent()[1], Request(3002, "Input.dispatchMouseEvent", "\"type\":\"mouseReleased\"" + tail));
}

// The error holds the browser's whole reply after the name of the step that failed. No release
// follows, so the press is the only message sent.
TEST_F(InputSynthesisTest, MousePressErrorRaisesAndSendsNoRelease) {
  AnswerPresses(R"("error":{"code":-32602,"message":"No session with given id"})");
  try {
    CDP_MouseClick(legacy.app().cdp(), 1, 2);
    FAIL() << "no error raised";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "Input.dispatchMouseEvent (down) error: "
              R"({"id":3001,"error":{"code":-32602,"message":"No session with given id"}})");
  }
  EXPECT_EQ(ws->sent().size(), 1u);
}

// The request is expanded before it is typed: the token gives 1, *** gives #, and <br> gives CR LF
// here, not the single line feed of a direct CDP_InsertText call. Nothing may follow the z.
TEST_F(InputSynthesisTest, ExecuteNativeTypesTheExpandedTextWithoutTheTemplateLineBreak) {
  legacy.app().tokens->set("tok_a", "1");
  ExecuteNative(legacy.host(), "CDP_InsertText=x<#tok_a>y***<br>z");
  ASSERT_EQ(ws->sent().size(), 1u);
  EXPECT_EQ(ws->sent()[0], Request(3001, "Input.insertText", "\"text\":\"x1y#\\r\\nz\""));
  // Typed text is logged as its length, the second line included.
  EXPECT_TRUE(legacy.logged("ExecuteNative - CDP_InsertText=<16 chars>"));
  // The 16 counts the text with <br> already turned into CR LF, but with the token and the *** not
  // yet replaced: 1 + 8 + 1 + 3 + 2 + 1. The raw text itself must not reach the log.
  EXPECT_FALSE(legacy.log_contains("y***"));
}

// Fields are split at the bar: x and y for a click; type, key, code, key number and modifiers for
// a key event.
TEST_F(InputSynthesisTest, ExecuteNativeClicksAndSendsKeyEvents) {
  AnswerPresses("\"result\":{}");
  ExecuteNative(legacy.host(), "CDP_MouseClick=120|45");
  ExecuteNative(legacy.host(), "CDP_KeyEvent=rawKeyDown|Enter|Enter|13|8");
  ASSERT_EQ(ws->sent().size(), 3u);
  EXPECT_TRUE(Has(ws->sent()[0], "\"type\":\"mousePressed\",\"x\":120,\"y\":45"));
  EXPECT_TRUE(Has(ws->sent()[1], "\"type\":\"mouseReleased\",\"x\":120,\"y\":45"));
  EXPECT_TRUE(Has(ws->sent()[2], "\"type\":\"rawKeyDown\",\"key\":\"Enter\",\"code\":\"Enter\","
                                 "\"windowsVirtualKeyCode\":13,\"nativeVirtualKeyCode\":13,\"modifiers\":8}}"));
  // The memo keeps its starting line on success; the failure tests below find err there.
  EXPECT_EQ(legacy.memo_lines().at(0), "Memo1");
}

// Fields are counted from 0, so keyDown|a|KeyA lacks field 3, the key number. Bad fields are found
// before anything is sent. The order of the cases matters: the third expects id 3001, which holds
// because the first two send nothing.
TEST_F(InputSynthesisTest, ExecuteNativeFailuresShowErrAndSendNothingFurther) {
  struct Case {
    std::string request;
    size_t sends;
    std::string error;
  } cases[] = {
      {"CDP_MouseClick=ten|20", 0, "CDP_MouseClick: field 0: 'ten' is not a valid integer value"},
      {"CDP_KeyEvent=keyDown|a|KeyA", 0, "CDP_KeyEvent: field 3: '' is not a valid integer value"},
      {"CDP_MouseClick=10|20", 1,                             // error reply: press only
       R"(CDP_MouseClick: Input.dispatchMouseEvent (down) error: {"id":3001,"error":{"code":-1,"message":"x"}})"},
  };
  AnswerPresses(R"("error":{"code":-1,"message":"x"})");
  for (const auto& c : cases) {
    // The fake keeps the messages of all cases, so only the difference belongs to this one.
    size_t before = ws->sent().size();
    // A token set beforehand shows that a failed command leaves the tokens alone.
    legacy.app().tokens->set("tok_marker", "1");
    try {
      ExecuteNative(legacy.host(), c.request);
      ADD_FAILURE() << c.request << " did not fail";
    } catch (const LegacyCommandError& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
    EXPECT_EQ(ws->sent().size() - before, c.sends) << c.request;
    EXPECT_EQ(legacy.memo_lines().at(0), "err") << c.request;
    EXPECT_TRUE(legacy.logged("ExecuteNative - Error " + c.error));
    EXPECT_EQ(legacy.token("tok_marker"), "1");
  }
}

TEST_F(InputSynthesisTest, ExecuteNativeSendFailureShowsErr) {
  // Sends are counted from 0, so the very first one fails, and the failure must surface as the
  // same error type as a bad field.
  ws->fail_send_at(0);
  EXPECT_THROW(ExecuteNative(legacy.host(), "CDP_InsertText=abc"), LegacyCommandError);
  EXPECT_EQ(legacy.memo_lines().at(0), "err");
}

}  // namespace
