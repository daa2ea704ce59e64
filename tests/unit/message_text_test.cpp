#include "cdp/cdp_client.h"
#include "cdp/message_text.h"

#include <gtest/gtest.h>

#include <climits>
#include <set>
#include <thread>
#include <vector>

using namespace std::string_literals;

namespace {

struct QuoteCase {
  std::string input;
  std::string quoted;
};

TEST(MessageText, JsonQuoteAndEscapeFollowTheTable) {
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
    EXPECT_EQ(JsonEscape(c.input), c.quoted.substr(1, c.quoted.size() - 2));
  }
}

TEST(MessageText, JsLiteralEscapesOnlyBackslashQuoteCrLf) {
  const QuoteCase cases[] = {
      {"", R"("")"},
      {"a\r\nb", R"("a\r\nb")"},
      {"\t\x01", "\"\t\x01\""},
      {"\\\"", R"("\\\"")"},
      {"it's </script>", R"("it's </script>")"},
  };
  for (const auto& c : cases) EXPECT_EQ(JsLiteral(c.input), c.quoted) << c.input;
}

TEST(MessageText, IdFamiliesStartAfterTheirInitialValues) {
  RequestIds ids;
  EXPECT_EQ(ids.next(IdFamily::Main), 101);
  EXPECT_EQ(ids.next(IdFamily::Command), 1001);
  EXPECT_EQ(ids.next(IdFamily::Close), 2001);
  EXPECT_EQ(ids.next(IdFamily::Direct), 3001);
  EXPECT_EQ(ids.next(IdFamily::Command), 1002);
}

TEST(MessageText, IdFamiliesNeverMeet) {
  RequestIds ids;
  // 3,500 bridge answers: the main family never enters another's range and
  // never hands out a fixed id.
  std::set<int> main;
  for (int i = 0; i < 3500; ++i) main.insert(ids.next(IdFamily::Main));
  EXPECT_EQ(main.size(), 3500u);
  EXPECT_FALSE(main.count(kAddBindingId));
  for (int id : main) EXPECT_TRUE(id < 1000 || id >= kOverflowIdStart) << id;

  // Each family at the end of its range goes on in the shared overflow
  // range, where the families cannot meet either.
  ids.last(IdFamily::Command) = 1998;
  ids.last(IdFamily::Close) = 2998;
  ids.last(IdFamily::Direct) = kBrowserCloseId - 2;
  EXPECT_EQ(ids.next(IdFamily::Command), 1999);
  EXPECT_EQ(ids.next(IdFamily::Close), 2999);
  EXPECT_EQ(ids.next(IdFamily::Direct), kBrowserCloseId - 1);
  std::set<int> overflow = {ids.next(IdFamily::Command), ids.next(IdFamily::Close), ids.next(IdFamily::Direct), ids.next(IdFamily::Main)};
  EXPECT_EQ(overflow.size(), 4u);
  for (int id : overflow) {
    EXPECT_GE(id, kOverflowIdStart);
    EXPECT_FALSE(main.count(id)) << id;
  }
}

TEST(MessageText, IdsInFlightAreSkipped) {
  RequestIds ids;
  ids.last(IdFamily::Main) = 200;
  ids.mark_in_flight(201);
  EXPECT_EQ(ids.next(IdFamily::Main), 203);  // 201 awaited, 202 fixed
  ids.release(201);

  // The overflow range wraps past ids that are still awaited.
  ids.last(IdFamily::Command) = 1999;
  ids.set_last_overflow(INT_MAX - 1);
  ids.mark_in_flight(INT_MAX);
  ids.mark_in_flight(kOverflowIdStart);
  EXPECT_EQ(ids.next(IdFamily::Command), kOverflowIdStart + 1);
}

TEST(MessageText, RequestIdsStayUniqueAcrossThreads) {
  RequestIds ids;
  constexpr int kThreads = 4, kEach = 2000;
  std::vector<std::vector<int>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&got, &ids, t] {
      for (int i = 0; i < kEach; ++i) got[t].push_back(ids.next(IdFamily::Main));
    });
  for (auto& th : threads) th.join();
  std::set<int> all;
  for (const auto& ids : got) all.insert(ids.begin(), ids.end());
  EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kEach));
}

TEST(MessageText, SubstringTestMatchesPunctuatedMembersOnly) {
  const std::string contextCreated =
      R"({"method":"Runtime.executionContextCreated","params":{"context":{"id":3,"origin":"x"}}})";
  const std::string wrapped =
      R"({"method":"Target.receivedMessageFromTarget","params":{"message":"{\"id\":5}"}})";
  EXPECT_TRUE(Contains(contextCreated, R"("id":)"));
  EXPECT_FALSE(Contains(wrapped, R"("id":)"));
  EXPECT_FALSE(Contains(contextCreated, R"("ID":)"));
}

TEST(MessageText, ExtractAfterStopsAtTheNextQuote) {
  struct Case {
    std::string text;
    std::optional<std::string> want;
  };
  const std::string key = R"("sessionId":")";
  const Case cases[] = {
      {R"({"id":1,"result":{"sessionId":"AB12"}})", "AB12"},
      {R"({"sessionId":"first","sessionId":"second"})", "first"},
      {R"({"sessionId":"a\"b"})", "a\\"},  // nothing is unescaped
      {R"({"sessionId":""})", ""},
      {R"({"sessionId":"open)", std::nullopt},
      {R"({"targetId":"x"})", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ExtractAfter(c.text, key), c.want) << c.text;
}

TEST(MessageText, ParseJsonRejectsBadTextWithoutThrowing) {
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
  EXPECT_TRUE(NestedDeeperThan(R"({"a":[{"b":1}]})", 2));
  EXPECT_FALSE(NestedDeeperThan(R"({"a":[{"b":1}]} {"c":[]})", 3));
  const auto ok = ParseJson(R"({"b":1,"a":2})");
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->dump(), R"({"b":1,"a":2})");  // member order kept
}

TEST(MessageText, ValuesReadAsText) {
  const auto msg = ParseJson(
      R"({"s":"a\"b\u00e9","i":42,"n":-7,"f":1.5,"t":true,"u":false,"z":null,)"
      R"("o":{"k":[1,"x"]},"si":"17","big":12345678901})");
  ASSERT_TRUE(msg.has_value());
  struct Case {
    const char* name;
    std::string text;
    int asInt;
  };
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
  EXPECT_EQ(MemberText(Json::array({1}), "0"), "");
  EXPECT_EQ(MemberText(Json("text"), "s"), "");
}

TEST(MessageText, StrToIntDefTakesWholeDecimalsOnly) {
  const std::pair<std::string, int> cases[] = {
      {"12", 12},           {"-3", -3},          {"+4", 4},
      {"0007", 7},          {"", 99},            {"-", 99},
      {"12abc", 99},        {" 1", 99},          {"1 ", 99},
      {"0x10", 99},         {"$10", 99},         {"+-1", 99},
      {"2147483647", INT_MAX}, {"2147483648", 99}, {"-2147483648", INT_MIN},
      {"1.0", 99},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(StrToIntDef(text, 99), want) << text;
}

}  // namespace
