// The page's console tail: a bounded ring of event texts, read into lines
// only when asked, and kept when the browser's session is renewed.
#include "cdp/console_tail.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "base/json_text.h"
#include "support/cdp_fixture.h"

namespace lwtest {
namespace {

std::string LogEvent(const std::string& text) {
  return R"({"method":"Runtime.consoleAPICalled","params":{"type":"log","args":[{"type":"string","value":)" +
         JsonQuote(text) + R"(}]},"sessionId":"S1"})";
}

TEST(ConsoleTail, KeepsTheLastPageLinesOldestFirst) {
  ConsoleTail tail;
  EXPECT_TRUE(tail.lines().empty());
  for (int i = 0; i < 70; ++i) tail.add(LogEvent("line " + std::to_string(i)));
  // Neither of these is a line of the page; each still takes its slot.
  tail.add(LogEvent("CDP external bridge installed (all methods wired)"));
  tail.add("not a console event");
  const std::vector<std::string> lines = tail.lines();
  ASSERT_EQ(lines.size(), ConsoleTail::kLines - 2);
  EXPECT_EQ(lines.front(), "line 22");
  EXPECT_EQ(lines.back(), "line 69");
  tail.clear();
  EXPECT_TRUE(tail.lines().empty());
}

// A text too long to keep whole would no longer parse once cut: its line is
// read at once and cut on a character boundary.
TEST(ConsoleTail, AnOversizedEventKeepsTheStartOfItsLine) {
  ConsoleTail tail;
  std::string text = "a";
  for (std::size_t i = 0; i < ConsoleTail::kMaxEventBytes; ++i) text += "\xC3\xA9";  // é
  tail.add(LogEvent(text));
  tail.add(LogEvent("after"));
  const std::vector<std::string> lines = tail.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].size(), ConsoleTail::kMaxEventBytes - 1) << "cut inside a character";
  EXPECT_EQ(lines[0].substr(0, 3), "a\xC3\xA9");
  EXPECT_EQ(lines[1], "after");
}

TEST(ConsoleTail, ReadWhileAPageFloodsIt) {
  ConsoleTail tail;
  std::thread flood([&] {
    for (int i = 0; i < 20000; ++i) tail.add(LogEvent("flood " + std::to_string(i)));
  });
  for (int i = 0; i < 200; ++i) EXPECT_LE(tail.lines().size(), ConsoleTail::kLines);
  flood.join();
  EXPECT_EQ(tail.lines().back(), "flood 19999");
}

class ConsoleTailOfClient : public CdpFixture {};

// A lost browser's last lines are what its evidence needs.
TEST_F(ConsoleTailOfClient, ConsoleEventsLandInTheTailAndOutliveTheSession) {
  Deliver(LogEvent("before the loss"));
  Drain();
  Cdp().renew_session();
  EXPECT_EQ(Cdp().console_tail().lines(), std::vector<std::string>{"before the loss"});
}

}  // namespace
}  // namespace lwtest
