// Typed text and secret token values never reach the log, the terminal or
// standard error in full; everything else is shown as it is.
#include <gtest/gtest.h>

#include <string>

#include "base/log_redaction.h"
#include "legacy/execute_native.h"
#include "legacy/tokens.h"
#include "support/legacy_home.h"

namespace {

class LogRedactionTest : public ::testing::Test {
 protected:
  void TearDown() override {
    lw::ShowTypedText(false);
    lw::ForgetHiddenValues();
  }
};

TEST_F(LogRedactionTest, TypedTextIsShownAsItsLengthInEveryWrapping) {
  struct Case {
    const char* text;
    const char* shown;
  } cases[] = {
      {"CDP_InsertText=Secret-123", "CDP_InsertText=<10 chars>"},
      {R"({"key":"CDP_InsertText=Se\"cr"})", R"({"key":"CDP_InsertText=<6 chars>"})"},
      {"ExecuteNative('CDP_InsertText=Grüße')", "ExecuteNative('CDP_InsertText=<5 chars>')"},
      {"CDP_InsertText=a b&SaveLog1=x", "CDP_InsertText=<3 chars>&SaveLog1=x"},
      {"CDP_InsertText=one\r\nCDP_InsertText=two", "CDP_InsertText=<3 chars>\r\nCDP_InsertText=<3 chars>"},
      {"CDP_InsertText=", "CDP_InsertText="},
      {"CDP_MouseClick=1|2", "CDP_MouseClick=1|2"},
      {"cdp_inserttext=abc", "cdp_inserttext=<3 chars>"},
      {"SetToken=1&pw_tok_a=xy&tok_b=1", "SetToken=1&pw_tok_a=<2 chars>&tok_b=1"},
      {"tok_pw_a=visible", "tok_pw_a=visible"},
      {"CDP_InsertText=<5 chars>", "CDP_InsertText=<5 chars>"},  // already hidden
  };
  for (const Case& c : cases) EXPECT_EQ(lw::Redacted(c.text), c.shown) << c.text;
  lw::ShowTypedText(true);
  EXPECT_EQ(lw::Redacted("CDP_InsertText=Secret-123"), "CDP_InsertText=Secret-123");
}

TEST_F(LogRedactionTest, SecretTokenValuesAreHiddenWhereverTheyAppear) {
  TokenStore tokens;
  tokens.Set("pw_tok_login", "hunter22");
  tokens.Set("SECRET_tok_key", "k-hunter22-k");
  tokens.Set("tok_user", "alice");
  EXPECT_EQ(lw::Redacted("INSERT INTO t VALUES ('alice','hunter22','k-hunter22-k')"),
            "INSERT INTO t VALUES ('alice','<8 chars>','<12 chars>')");
  EXPECT_EQ(tokens.Get("pw_tok_login"), "hunter22");  // the value itself stays whole
  EXPECT_FALSE(lw::IsSecretName("tok_pw_x"));
}

// The whole way of a typed password and a secret token set by page script:
// request line, command line, token line, memo.
TEST_F(LogRedactionTest, TypedPasswordAndSecretTokensNeverReachTheLogOrTheMemo) {
  lwtest::LegacyHome legacy;
  try {
    ExecuteNative(legacy.host(), "CDP_InsertText=Secret-123");
  } catch (...) {
    // No browser to type into; the log lines are written before that.
  }
  ExecuteNative(legacy.host(), "SetToken=1&pw_tok_site=Tr0ub4dor&tok_user=alice");
  ExecuteNative(legacy.host(), "cmd=Tr0ub4dor");
  EXPECT_EQ(legacy.token("pw_tok_site"), "Tr0ub4dor");
  const std::string log = legacy.home().log_text();
  EXPECT_NE(log.find("ExecuteNative - CDP_InsertText=<10 chars>"), std::string::npos) << log;
  EXPECT_NE(log.find("tok_user=alice"), std::string::npos) << log;
  for (const char* secret : {"Secret-123", "Tr0ub4dor"}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << log;
    for (const std::string& line : legacy.memo_lines()) EXPECT_EQ(line.find(secret), std::string::npos) << line;
  }
}

}  // namespace
