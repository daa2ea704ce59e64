// The memo keeps what a display would show, however long the run.
#include "platform/console.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Console, MemoKeepsOnlyItsLastLines) {
  auto& console = lw::Console::instance();
  console.set_echo(false);
  constexpr size_t kCap = lw::Console::kMemoLines;
  for (size_t i = 0; i < kCap * 60; ++i) console.append_line("line " + std::to_string(i));
  auto lines = console.memo_lines();
  ASSERT_EQ(lines.size(), kCap);
  EXPECT_EQ(lines.front(), "line " + std::to_string(kCap * 59));
  EXPECT_EQ(lines.back(), "line " + std::to_string(kCap * 60 - 1));

  // Replacing the whole text keeps its tail too.
  std::string text;
  for (size_t i = 0; i < kCap + 5; ++i) text += "t" + std::to_string(i) + "\r\n";
  console.memo_set_text(text);
  lines = console.memo_lines();
  ASSERT_EQ(lines.size(), kCap);
  EXPECT_EQ(lines.front(), "t5");
  EXPECT_EQ(lines.back(), "t" + std::to_string(kCap + 4));
}

}  // namespace
