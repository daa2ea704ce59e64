// The memo keeps what a display would show, however long the run.
#include "platform/console.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "base/log.h"
#include "base/log_redaction.h"

namespace {

TEST(Console, MemoKeepsOnlyItsLastLines) {
  auto& console = lw::Console::instance();
  console.set_echo_for_testing(false);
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

// What the console writes to standard output while `work` runs.
template <typename Work>
std::string StandardOutputOf(Work work) {
  auto& console = lw::Console::instance();
  char name[] = "/tmp/lw-console-XXXXXX";
  const int file = ::mkstemp(name);
  std::fflush(stdout);
  const int saved = ::dup(STDOUT_FILENO);
  ::dup2(file, STDOUT_FILENO);
  console.set_echo_for_testing(true);
  work();
  console.flush();
  console.set_echo_for_testing(false);
  std::fflush(stdout);
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  ::close(file);
  std::stringstream text;
  text << std::ifstream(name).rdbuf();
  ::unlink(name);
  return text.str();
}

// Whoever reads the run's output gets what the page said, however long;
// the memo held in memory keeps an excerpt. Secrets are hidden in both.
TEST(Console, PageTextIsWholeOnStandardOutputAndInPartInTheMemo) {
  auto& console = lw::Console::instance();
  lw::HideValue("hunter2-secret");
  const std::string big = std::string(kLogExcerptBytes, 'a') + "tail hunter2-secret " + std::string(70000, 'b');
  const std::string out = StandardOutputOf([&] {
    console.append_page_line("[console/log] ", "short");
    console.append_page_line("[console/log] ", big);
    console.append_page_line("[binding] ", "after");
  });
  const std::string shownBig = "[console/log] " + lw::Redacted(big);
  EXPECT_NE(shownBig.find("tail <14 chars> b"), std::string::npos);
  EXPECT_TRUE(out == "[console/log] short\n" + shownBig + "\n[binding] after\n") << out.size();
  const auto memo = console.memo_lines();
  ASSERT_GE(memo.size(), 3u);
  EXPECT_EQ(memo[memo.size() - 3], "[console/log] short");
  EXPECT_EQ(memo[memo.size() - 2], "[console/log] " + LogExcerpt(big));
  EXPECT_EQ(memo.back(), "[binding] after");
  lw::ForgetHiddenValues();
}

}  // namespace
