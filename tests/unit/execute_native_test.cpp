// The legacy command interpreter without a browser: the gate, the request
// list, the command table's order and each command's log line and effect,
// the memo after a request that ran no command, and the failure path (memo
// "err", a log line, an error naming the command and the reason).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/log.h"
#include "base/run_outcome.h"
#include "base/log_redaction.h"
#include "legacy/execute_native.h"
#include "platform/console.h"
#include "platform/event_loop.h"
#include "support/legacy_home.h"
#include "support/xvfb.h"

namespace {

// Drives ExecuteNative with request strings and checks its effects through the log, the memo, the
// tokens and the recorded failures. CommandLog runs one request, strips the two opening log lines
// and leaves a failure's text in `error`, so each test compares only what that request added. The
// console, the event loop and the run outcome are reached through globals, so tests that depend on
// their state reset it first.
class ExecuteNativeTest : public ::testing::Test {
 protected:
  // Every log entry after the two lines each request starts with; a
  // failure's message goes to `error`.
  std::vector<std::string> CommandLog(const std::string& request) {
    // The log keeps growing within a test, so the count taken here separates this request's
    // entries from those of earlier calls.
    size_t before = legacy.log_messages().size();
    // Cleared on each call, so an empty `error` afterwards means that this request succeeded.
    error.clear();
    try {
      ExecuteNative(legacy.host(), request);
    } catch (const LegacyCommandError& e) {
      error = e.what();
    }
    auto all = legacy.log_messages();
    // A fatal ASSERT cannot be used in a function that returns a value. If the log is too short,
    // the checked at() below throws and ends the test instead of reading past the end.
    EXPECT_GE(all.size(), before + 2);
    EXPECT_EQ(all.at(before), "ExecuteNative - START");
    EXPECT_EQ(all.at(before + 1), lw::Redacted(request));
    return std::vector<std::string>(all.begin() + before + 2, all.end());
  }

  lwtest::LegacyHome legacy;
  std::string error;
};

// A lone "\r" ends a field just as "|" does, while "\n" and "\r\n" stay inside it: "a\rb|c" has
// "b" at index 1, not "c". An index that is negative or past the last field gives an empty string.
TEST(FieldAtTest, SplitsAtTheSeparatorKeepingLineBreaksInsideFields) {
  struct Case {
    std::string text;
    int index;
    std::string field;
  } cases[] = {
      {"10|20", 0, "10"},          {"10|20", 1, "20"},
      {"10|20", 2, ""},            {"", 0, ""},
      {"a\r\nb|c", 0, "a\r\nb"},   {"a\nb|c", 0, "a\nb"},
      {"a\rb|c", 0, "a"},          {"a\rb|c", 1, "b"},
      {"a||c", 1, ""},             {"a||c", 2, "c"},
      {"x|", 1, ""},               {"a|b", -1, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(FieldAt(c.text, "|", c.index), c.field) << c.text << " @" << c.index;
}

TEST_F(ExecuteNativeTest, RequestWithoutACommandNameFailsNamingWhatItHeld) {
  // The request starting with a NUL needs its explicit length, since a plain literal would end
  // there. Its expected text is split in two because "\xBD" followed directly by "ab" would be
  // read as one longer hex escape.
  struct Case {
    std::string request, error;
  } cases[] = {
      {"CDP_InsertTxt=abc", "CDP_InsertTxt: unknown command"},
      {"abc", "abc: unknown command"},
      {"", "empty request: no command"},
      {"savelog1=x", "savelog1: unknown command"},  // the names are case-sensitive until the gate
      {"settoken=1&tok_a=1", "settoken: unknown command"},
      {std::string("\0ab", 3), "\xEF\xBF\xBD" "ab: unknown command"},  // the page still hears the reason
  };
  for (const auto& c : cases) {
    // Both resets belong to each case: the failure count must be exactly one, and an "err" left by
    // the previous case would satisfy the memo check.
    lw::ResetRunOutcome();
    lw::Console::instance().memo_set_text("Memo1");
    EXPECT_EQ(CommandLog(c.request), std::vector<std::string>{"ExecuteNative - Error " + c.error});
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(legacy.memo_lines().at(0), "err") << c.request;
    ASSERT_EQ(lw::Failures().size(), 1u);
    EXPECT_EQ(lw::Failures()[0].message, c.error);
    EXPECT_EQ(lw::WorstFailure(), lw::ExitStatus::kRunHadFailures);
  }
  // The lower-case "settoken" case carried tok_a, and the refused request must not have stored it.
  EXPECT_FALSE(legacy.has_token("tok_a"));
}

TEST_F(ExecuteNativeTest, RequestWithoutCommandPutsTimeStampAndRequestInTheMemo) {
  for (std::string request : {"tok_value=5", "CDP_InsertText=", "SetToken=2&tok_a=1", "cmd=hello"}) {
    auto log = CommandLog(request);
    ASSERT_EQ(log.size(), 1u) << request;
    auto memo = legacy.memo_lines();
    ASSERT_EQ(memo.size(), 2u);
    // Only the length is compared, because the clock may have moved on since the request ran.
    EXPECT_EQ(memo[0].size(), LogTimeStamp().size());
    EXPECT_EQ(memo[1], request);
    EXPECT_EQ(log[0], memo[0] + " " + request);
  }
  // SetToken=2 is accepted but stores nothing; the tests below store tokens with SetToken=1.
  EXPECT_FALSE(legacy.has_token("tok_a"));
}

TEST_F(ExecuteNativeTest, FirstCommandOfTheTableRunsWhateverTheRequestOrder) {
  // SaveLog1 runs although it comes second in the request, and CDP_InsertText leaves no log entry:
  // one request runs one command.
  EXPECT_EQ(CommandLog("CDP_InsertText=a&SaveLog1=b"),
            (std::vector<std::string>{"ExecuteNative - SaveLog1=b", "b"}));
  // Names match without regard to case once the gate is passed.
  EXPECT_EQ(CommandLog("cmd=x&savelog1=y"), (std::vector<std::string>{"ExecuteNative - SaveLog1=y", "y"}));
  // The first pair of a name wins; a value may hold "=".
  EXPECT_EQ(CommandLog("SaveLog1=k=v&SaveLog1=z"), (std::vector<std::string>{"ExecuteNative - SaveLog1=k=v", "k=v"}));
  EXPECT_EQ(legacy.memo_lines(), std::vector<std::string>{"Memo1"});
}

TEST_F(ExecuteNativeTest, CommandsWithoutOutsideEffectLogTheirPreparedValue) {
  // Only f.txt exists. The missing file and the directory "." must log the same single line, since
  // a failure would add an "ExecuteNative - Error" entry.
  legacy.home().write("format/f.txt", "content");
  struct Case {
    std::string request;
    std::vector<std::string> log;
  } cases[] = {
      {"LoadFromFile1=f.txt", {"ExecuteNative - LoadFromFile1=f.txt"}},
      {"LoadFromFile1=missing.txt", {"ExecuteNative - LoadFromFile1=missing.txt"}},
      {"LoadFromFile1=.", {"ExecuteNative - LoadFromFile1=."}},
      {"execScript007=a<br>b", {"ExecuteNative - execScript007=a\r\nb"}},
      {"execScript006=1", {"ExecuteNative - execScript006=1"}},
      {"execScript008=10|-20", {"ExecuteNative - execScript008=10|-20"}},
      {"execScript005=+3|4|x", {"ExecuteNative - execScript005=+3|4|x"}},
      {"Browser2Close=whatever", {"ExecuteNative - Browser2Close="}},
      {"ExecTimerScriptFile1=a|b", {"ExecuteNative - ExecTimerScriptFile1=a|b", "ExecuteNative - ExecTimerScriptFile1=a|b a|b|"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CommandLog(c.request), c.log) << c.request;
    EXPECT_EQ(legacy.memo_lines(), std::vector<std::string>{"Memo1"}) << c.request;
  }
}

// Fields are checked from 0 upwards, so "|" reports field 0, and an absent field reads as empty,
// so "1" reports field 1. Spaces, fractions, hex and a bare sign are refused, as is 2147483648,
// one above the 32-bit maximum.
TEST_F(ExecuteNativeTest, BadIntegerFieldsFailTheRequestNamingCommandAndField) {
  struct Case {
    std::string value, reason;
  } cases[] = {
      {"1|x", "field 1: 'x'"},           {"x|1", "field 0: 'x'"},
      {"1", "field 1: ''"},              {"1.5|2", "field 0: '1.5'"},
      {" 1|2", "field 0: ' 1'"},         {"1|2147483648", "field 1: '2147483648'"},
      {"|", "field 0: ''"},              {"-|1", "field 0: '-'"},
      {"0x10|1", "field 0: '0x10'"},
  };
  for (const auto& c : cases) {
    lw::Console::instance().memo_set_text("Memo1");
    const std::string message = "execScript008: " + c.reason + " is not a valid integer value";
    auto log = CommandLog("execScript008=" + c.value);
    // The command's own line comes first even when its value is bad, so the log shows what was
    // asked before the reason it failed.
    EXPECT_EQ(log, (std::vector<std::string>{"ExecuteNative - execScript008=" + c.value,
                                             "ExecuteNative - Error " + message}));
    EXPECT_EQ(error, message);
    EXPECT_EQ(legacy.memo_lines().at(0), "err") << c.value;
  }
  // The two ends of the 32-bit range are still accepted.
  lw::Console::instance().memo_set_text("Memo1");
  CommandLog("execScript005=-2147483648|2147483647");
  EXPECT_EQ(error, "");
  EXPECT_EQ(legacy.memo_lines(), std::vector<std::string>{"Memo1"});
}

TEST_F(ExecuteNativeTest, PumpingCommandsRunQueuedWindowWork) {
  int ran = 0;
  // The posted work runs only when the loop is pumped, so the count rises only if the command
  // itself pumps.
  lw::EventLoop::instance().post([&] { ++ran; });
  ExecuteNative(legacy.host(), "execScript007=1");
  EXPECT_EQ(ran, 1);
  lw::EventLoop::instance().post([&] { ++ran; });
  ExecuteNative(legacy.host(), "execScript006=1");
  EXPECT_EQ(ran, 2);
}

TEST_F(ExecuteNativeTest, SetTokenOffersEveryPairWithTheValueOfItsFirstOccurrence) {
  // Seeded so that the empty "tok_pass=" meets an existing token, which it removes; the same empty
  // value under a new name is stored instead.
  legacy.app().tokens->set("tok_pass", "old");
  auto log = CommandLog("SetToken=1&tok_user=abc&tok_pass=&TOK_USER=zzz&other=1&my_tok_x=v=w");
  // "other" names neither a token nor a command: its value is hidden.
  EXPECT_EQ(log, std::vector<std::string>{"ExecuteNative - SetToken=SetToken=1\r\ntok_user=abc\r\ntok_pass=\r\n"
                                          "TOK_USER=zzz\r\nother=<1 chars>\r\nmy_tok_x=v=w\r\n"});
  // TOK_USER=zzz counts as a second occurrence of tok_user, so it is offered the first value, abc,
  // and zzz is never stored.
  EXPECT_EQ(legacy.token("tok_user"), "abc");
  EXPECT_FALSE(legacy.has_token("tok_pass"));
  EXPECT_EQ(legacy.token("my_tok_x"), "v=w");
  EXPECT_FALSE(legacy.has_token("other"));
  // A new name with an empty value is stored as an empty token.
  CommandLog("SetToken=1&tok_new=");
  EXPECT_TRUE(legacy.has_token("tok_new"));
}

TEST_F(ExecuteNativeTest, SetTokenPumpsBeforeEachPair) {
  int ran = 0;
  // Records the order: 0 if the work never ran, 1 if it ran before tok_a was stored, 2 if after.
  lw::EventLoop::instance().post([&] { ran = legacy.has_token("tok_a") ? 2 : 1; });
  ExecuteNative(legacy.host(), "SetToken=1&tok_a=1");
  EXPECT_EQ(ran, 1);  // ran before the first pair was stored
  EXPECT_EQ(legacy.token("tok_a"), "1");
}

// A missing include fails the command with the include's own reason,
// reported once, where the include found it.
TEST_F(ExecuteNativeTest, ExecScriptRunsTheIncludeFileAndFailsWithItsReason) {
  lw::ResetRunOutcome();
  // No include/page.js is written in this test, so the lookup must fail.
  EXPECT_EQ(CommandLog("execScript=page.js"),
            (std::vector<std::string>{"ExecuteNative - execScript=page.js", "IncludeJS page.js",
                                      "ExecuteNative - Error execScript: include not found: include/page.js"}));
  EXPECT_EQ(error, "execScript: include not found: include/page.js");
  ASSERT_EQ(lw::Failures().size(), 1u);
  // The recorded failure lacks the "execScript: " prefix that the thrown error carries. A second
  // entry with the prefix would mean the same failure was reported twice.
  EXPECT_EQ(lw::Failures()[0].message, "include not found: include/page.js");
  EXPECT_EQ(legacy.memo_lines().at(0), "err");
}

TEST_F(ExecuteNativeTest, MainWindowCommandLogsThatThereIsNoWindow) {
  auto log = CommandLog("execScript010=1");
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0], "ExecuteNative - execScript010=1");
  // An untouched memo shows that the absent window is only logged and does not fail the command.
  EXPECT_EQ(legacy.memo_lines(), std::vector<std::string>{"Memo1"});
}

TEST_F(ExecuteNativeTest, WithoutDisplayKeysAndClipboardFailWithErr) {
  // Must stay in scope for the whole loop, since every request in it relies on there being no
  // display.
  lwtest::NoDisplay none;
  for (std::string request : {"execScript009=1", "execScript011=1", "execScript012=1", "Clipboard1SetText=abc"}) {
    lw::Console::instance().memo_set_text("Memo1");
    auto log = CommandLog(request);
    ASSERT_GE(log.size(), 2u) << request;
    EXPECT_EQ(log[0], "ExecuteNative - " + request);
    EXPECT_NE(log[1].find("no display"), std::string::npos) << log[1];
    EXPECT_EQ(legacy.memo_lines().at(0), "err") << request;
    // The expected prefix is the request up to its "=", so "execScript009=1" must give an error
    // starting with "execScript009: ".
    EXPECT_TRUE(error.starts_with(request.substr(0, request.find('=')) + ": ")) << error;
  }
}

}  // namespace
