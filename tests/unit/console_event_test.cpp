// What page script printed, as --quiet writes it to standard output.
#include "cdp/console_event.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

std::string Event(const std::string& text) {
  return R"({"method":"Runtime.consoleAPICalled","params":{"args":[{"type":"string","value":")" + text + R"("}]}})";
}

TEST(PageConsoleLine, ReadsWhatThePagePrinted) {
  const struct {
    std::string event;
    std::optional<std::string> text;
  } cases[] = {
      {R"({"method":"Runtime.consoleAPICalled","params":{"type":"log","args":[{"type":"string","value":"a b"},)"
       R"({"type":"number","value":1,"description":"1"},{"type":"boolean","value":true},)"
       R"({"type":"object","className":"Object","description":"Object"},{"type":"undefined"},)"
       R"({"type":"number","unserializableValue":"NaN","description":"NaN"}]},"sessionId":"S"})",
       "a b 1 true Object undefined NaN"},
      {R"({"method":"Runtime.consoleAPICalled","params":{"args":[{"type":"string","value":"line1\nline2"}]}})",
       "line1\nline2"},
      {R"({"method":"Runtime.consoleAPICalled","params":{"args":[]}})", ""},
      {R"({"method":"Log.entryAdded","params":{"entry":{"source":"network","level":"error","text":"404"}}})", "404"},
      // the host's own scripts print these; they are no output of the page
      {Event("CDP external bridge installed (all methods wired)"), std::nullopt},
      {Event("[OnLoad start] typeof window.external        ="), std::nullopt},
      {Event("[After LoadEnd] typeof window.external        ="), std::nullopt},
      {Event("[OnLoad start]"), "[OnLoad start]"},
      {R"({"method":"Page.loadEventFired","params":{"timestamp":1}})", std::nullopt},
      {R"({"method":"Runtime.consoleAPICalled","params":{"args":"x"}})", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.event);
    EXPECT_EQ(PageConsoleLine(c.event), c.text);
  }
}

}  // namespace
