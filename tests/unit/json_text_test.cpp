/*
 * Pins down the JSON helpers from both sides: what quoting writes, what parsing accepts, and how a
 * parsed value turns into text or a number. One expected string in the first table serves both
 * JsonQuote and JsonEscape, while malformed, NUL-holding and too deeply nested text must give an
 * empty optional from ParseJson. Parsed documents then feed MemberText and JsonInt, absent members
 * included. The tests share no state, so their order does not matter.
 */
#include "base/json_text.h"

#include <gtest/gtest.h>

#include <string>

using namespace std::string_literals;

namespace {

struct QuoteCase {
  std::string input;
  std::string quoted;
};

TEST(JsonText, JsonQuoteAndEscapeFollowTheTable) {
  const QuoteCase cases[] = {
      {"", R"("")"},
      {"\t\x1F\"\\", R"("\t\u001F\"\\")"},
      {"\b\f\n\r", R"("\b\f\n\r")"},
      {"\x1B"s, R"("\u001B")"},
      {"a\0b"s, R"("a\u0000b")"},
      {"/\x7F" "é日本😀", "\"/\x7F" "é日本😀\""},
      // Bytes that are not UTF-8 pass as they are: quoting never drops data.
      {"\xFF\xC3", "\"\xFF\xC3\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.quoted);
    EXPECT_EQ(JsonQuote(c.input), c.quoted);
    // JsonEscape is the quoted form without its outer quotes. For the empty input, `""` has size
    // 2, so substr(1, 0) expects an empty string.
    EXPECT_EQ(JsonEscape(c.input), c.quoted.substr(1, c.quoted.size() - 2));
  }
}

TEST(JsonText, JsLiteralEscapesOnlyBackslashQuoteCrLf) {
  const QuoteCase cases[] = {
      {"", R"("")"},
      {"a\r\nb", R"("a\r\nb")"},
      {"\t\x01", "\"\t\x01\""},
      {"\\\"", R"("\\\"")"},
      {"it's </script>", R"("it's </script>")"},
  };
  for (const auto& c : cases) EXPECT_EQ(JsLiteral(c.input), c.quoted) << c.input;
}

TEST(JsonText, ParseJsonRejectsBadTextWithoutThrowing) {
  const std::string bad[] = {
      "", "{", "{\"a\":1} trailing", "\x00\x01\x02"s, "{\"a\":\"\xFF\"}", "not json", "[1,]",
      std::string(200000, '['),
      // The library's reader stops at NUL and would accept the part before it.
      "{\"id\":1}\0{\"id\":2}"s, "333\0[[["s,
  };
  for (const auto& text : bad) EXPECT_FALSE(ParseJson(text).has_value()) << text.substr(0, 40);

  // Nesting is refused before parsing, at a depth rendering can survive.
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_FALSE(ParseJson(nested(100000)).has_value());
  EXPECT_FALSE(ParseJson(nested(kMaxJsonDepth + 1)).has_value());
  const auto deepest = ParseJson(nested(kMaxJsonDepth));
  ASSERT_TRUE(deepest.has_value());
  EXPECT_EQ(JsonText(*deepest), nested(kMaxJsonDepth));
  // Brackets inside strings (escaped quotes included) are text, not depth.
  const std::string quoted = "[\"\\\"" + std::string(1000, '[') + "\"]";
  EXPECT_FALSE(NestedDeeperThan(quoted, 1));
  EXPECT_TRUE(ParseJson(quoted).has_value());
  // Three levels are open at the innermost object, so the text is deeper than 2 but not deeper
  // than 3. The second root in the next check shows that closing brackets lower the count: a count
  // of openings alone would reach 5.
  EXPECT_TRUE(NestedDeeperThan(R"({"a":[{"b":1}]})", 2));
  EXPECT_FALSE(NestedDeeperThan(R"({"a":[{"b":1}]} {"c":[]})", 3));
  const auto ok = ParseJson(R"({"b":1,"a":2})");
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->dump(), R"({"b":1,"a":2})");  // member order kept
}

TEST(JsonText, ValuesReadAsText) {
  const auto msg = ParseJson(
      R"({"s":"a\"b\u00e9","i":42,"n":-7,"f":1.5,"t":true,"u":false,"z":null,)"
      R"("o":{"k":[1,"x"]},"si":"17","big":12345678901})");
  ASSERT_TRUE(msg.has_value());
  struct Case {
    const char* name;
    std::string text;
    int asInt;
  };
  // The int column is -1, the fallback, where no int can be had: 1.5 is not truncated and
  // 12345678901 does not fit, yet the string "17" reads as 17.
  const Case cases[] = {
      {"s", "a\"b\u00e9", -1},
      {"i", "42", 42},
      {"n", "-7", -7},
      {"f", "1.5", -1},
      {"t", "true", -1},
      {"u", "false", -1},
      {"z", "", -1},
      {"o", R"({"k":[1,"x"]})", -1},
      {"si", "17", 17},
      {"big", "12345678901", -1},
      {"missing", "", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MemberText(*msg, c.name), c.text);
    const auto it = msg->find(c.name);
    EXPECT_EQ(JsonInt(it == msg->end() ? Json() : *it, -1), c.asInt);
  }
  // An array index is not a member name, so a root that is not an object reads as empty.
  EXPECT_EQ(MemberText(Json::array({1}), "0"), "");
  EXPECT_EQ(MemberText(Json("text"), "s"), "");
}

}  // namespace
