/*
 * Checks how request ids are handed out by family, each with a range of its own and a shared
 * overflow range behind it, and how message text is searched and converted without a JSON parser.
 * Each id test builds its own RequestIds and moves it to an edge by writing the last id given, so
 * no test depends on another's counters. The text tests are tables of input and wanted result and
 * share no state.
 */
#include "cdp/cdp_client.h"
#include "cdp/message_text.h"

#include <gtest/gtest.h>

#include <climits>
#include <set>
#include <thread>
#include <vector>

namespace {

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
  // From 101 to 999 there are at most 899 ids, so 3,500 calls must carry the family into the
  // overflow range; a full set shows that nothing repeats on the way.
  for (int i = 0; i < 3500; ++i) main.insert(ids.next(IdFamily::Main));
  EXPECT_EQ(main.size(), 3500u);
  EXPECT_FALSE(main.count(kAddBindingId));
  for (int id : main) EXPECT_TRUE(id < 1000 || id >= kOverflowIdStart) << id;

  // Each family at the end of its range goes on in the shared overflow
  // range, where the families cannot meet either.
  ids.last(IdFamily::Command) = 1998;
  // last() holds the id given most recently, so 2998 leaves exactly one id, 2999, before the range
  // is used up.
  ids.last(IdFamily::Close) = 2998;
  ids.last(IdFamily::Direct) = kBrowserCloseId - 2;
  EXPECT_EQ(ids.next(IdFamily::Command), 1999);
  EXPECT_EQ(ids.next(IdFamily::Close), 2999);
  EXPECT_EQ(ids.next(IdFamily::Direct), kBrowserCloseId - 1);
  // All four families now draw from the overflow range, which Main entered in the loop above; a
  // repeated id would shrink the set below four.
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
  // The next candidate, INT_MAX, is awaited, so the search wraps to kOverflowIdStart, finds that
  // awaited too and settles on the one after.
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
      // Each thread appends only to its own list, so the generator is the only object the threads
      // change together.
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
  // In the wrapped message a backslash stands between id and its closing quote, so an inner id is
  // not taken for the outer message's own.
  EXPECT_TRUE(Contains(contextCreated, R"("id":)"));
  EXPECT_FALSE(Contains(wrapped, R"("id":)"));
  EXPECT_FALSE(Contains(contextCreated, R"("ID":)"));
}

TEST(MessageText, ExtractAfterStopsAtTheNextQuote) {
  struct Case {
    std::string text;
    std::optional<std::string> want;
  };
  // The key ends with the value's opening quote, so an empty value gives an empty string, while a
  // missing key or closing quote gives no value.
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
