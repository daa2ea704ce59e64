// Typed text and secret token values never reach an output of the host in
// full, in whatever spelling they take there; everything else is shown as
// it is.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "app/run_record.h"
#include "base/json_text.h"
#include "base/log.h"
#include "base/log_redaction.h"
#include "base/run_outcome.h"
#include "base/tokens.h"
#include "base/utf_text.h"
#include "bridge/trusted_origins.h"
#include "legacy/execute_native.h"
#include "steps/page_load.h"
#include "support/legacy_home.h"

namespace {

// Hidden values, the switch that shows typed text and the run outcome outlive a single test, so
// they are put back here. TearDown also runs after a failed assertion, which keeps one test's
// secrets from changing what the next one sees.
class LogRedactionTest : public ::testing::Test {
 protected:
  void TearDown() override {
    lw::ShowTypedText(false);
    lw::ForgetHiddenValues();
    lw::ResetRunOutcome();
  }
};

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST_F(LogRedactionTest, TypedTextIsShownAsItsLengthInEveryWrapping) {
  // The note counts characters, not bytes: "Grüße" is 7 bytes in UTF-8 but shows as 5. Escapes
  // count as written, so Se\"cr inside JSON is 6. An ampersand or a line break ends the value, the
  // command name matches in either case, and a token is secret by the start of its name: tok_pw_a
  // stays visible.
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
      // Only the quote that opened the request's string ends it: other
      // quote marks are typed text too.
      {"CDP_InsertText=it's \"x\"", "CDP_InsertText=<8 chars>"},
      {R"({"key":"CDP_InsertText=it's"})", R"({"key":"CDP_InsertText=<4 chars>"})"},
      {R"(ExecuteNative('CDP_InsertText=say "hi"'))", R"(ExecuteNative('CDP_InsertText=<8 chars>'))"},
      {R"({"key":"SetToken=1&pw_tok_a=x'y z&tok_b=1"})", R"({"key":"SetToken=1&pw_tok_a=<5 chars>&tok_b=1"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(lw::Redacted(c.text), c.shown) << c.text;
  // With the switch on, the same request passes unmasked; TearDown turns it off again.
  lw::ShowTypedText(true);
  EXPECT_EQ(lw::Redacted("CDP_InsertText=Secret-123"), "CDP_InsertText=Secret-123");
}

// How a value is spelled where it shows: in JSON (the host's escaping, and
// Chromium's, which writes non-ASCII as \uXXXX), in script literals inside
// a JSON request, in URLs.
std::string WithoutQuotes(const std::string& quoted) { return quoted.substr(1, quoted.size() - 2); }

// Letters, digits and the ASCII characters in keep stay; any other byte becomes a percent sign and
// two digits taken from hex, which decides their case. With upper-case digits ü, the bytes C3 BC,
// becomes %C3%BC.
std::string PercentEncoded(const std::string& value, const char* keep, const char* hex) {
  std::string out;
  for (const char c : value) {
    // A plain char may be negative for non-ASCII bytes, and the shift below would then index
    // before the start of the digit table.
    const unsigned char b = static_cast<unsigned char>(c);
    const bool plain = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
                       (b < 0x80 && std::string_view(keep).find(c) != std::string_view::npos);
    if (plain) {
      out += c;
    } else {
      out += '%';
      out += hex[b >> 4];
      out += hex[b & 15];
    }
  }
  return out;
}

std::string FormEncoded(const std::string& value) {
  // The space is kept in the first pass and turned into a plus in the second. A real plus is
  // already %2B by then, so "d 1+2" becomes "d+1%2B2" and the two cannot be confused.
  std::string out = PercentEncoded(value, " -._~", "0123456789ABCDEF");
  for (char& c : out)
    if (c == ' ') c = '+';
  return out;
}

// Old URL escaping: ASCII as %XX, the rest as %uXXXX units.
std::string OldEscaped(const std::string& value) {
  std::string out;
  // The result is read as byte pairs, high byte first. A character beyond 16 bits takes two units:
  // 😀 gives %uD83D%uDE00, while ü gives %u00FC.
  const std::string units = Utf8ToUtf16(value, true);
  for (std::size_t i = 0; i + 1 < units.size(); i += 2) {
    const unsigned u = (static_cast<unsigned char>(units[i]) << 8) | static_cast<unsigned char>(units[i + 1]);
    // The longest piece, %uXXXX, takes six characters and the terminator, so eight bytes are
    // enough.
    char piece[8];
    // The range test comes first because isalnum is defined only for values an unsigned char can
    // hold, and a unit can be larger.
    if (u < 0x80 && std::isalnum(static_cast<int>(u))) std::snprintf(piece, sizeof piece, "%c", u);
    else if (u < 0x80) std::snprintf(piece, sizeof piece, "%%%02X", u);
    else std::snprintf(piece, sizeof piece, "%%u%04X", u);
    out += piece;
  }
  return out;
}

TEST_F(LogRedactionTest, SecretValuesAreHiddenInEverySpellingAndEveryOutput) {
  struct Secret {
    std::string value;
    std::string note;
  };
  // The expected notes count the characters of the value itself, so they are the same for all
  // spellings: the emoji counts once although it takes four bytes. The last literal is split after
  // \x01 because the e of "end" would otherwise be read as a further hex digit.
  const std::vector<Secret> secrets = {
      {"Zq7plainSecret42", "<16 chars>"}, {"pa\"ss\\wörd 1+2", "<14 chars>"}, {"key 😀\t\x01" "end", "<10 chars>"}};
  // Nothing here calls HideValue: storing a token under a secret name must be enough to hide its
  // value. The name tok_user is not secret, and alice has to stay readable.
  TokenStore tokens;
  tokens.set("pw_tok_a", secrets[0].value);
  tokens.set("SECRET_tok_b", secrets[1].value);
  tokens.set("secret_tok_c", secrets[2].value);
  tokens.set("tok_user", "alice");
  // Static because the callback below returns a reference, which must stay valid after the
  // callback has returned.
  static const std::string kNoOrigin;
  const TrustedOrigins trusted([] { return std::string(); }, [](int) -> const std::string& { return kNoOrigin; });

  struct Form {
    const char* name;
    std::function<std::string(const std::string&)> spell;
  };
  const std::vector<Form> forms = {
      {"as it is", [](const std::string& v) { return v; }},
      {"JSON", [](const std::string& v) { return JsonEscape(v); }},
      {"JSON inside JSON", [](const std::string& v) { return JsonEscape(JsonEscape(v)); }},
      {"script literal in a JSON request", [](const std::string& v) { return JsonEscape(WithoutQuotes(JsLiteral(v))); }},
      {"Chromium's JSON (\\uXXXX)", [](const std::string& v) { return WithoutQuotes(Json(v).dump(-1, ' ', true)); }},
      {"percent-encoded", [](const std::string& v) { return PercentEncoded(v, "-._~", "0123456789ABCDEF"); }},
      {"percent-encoded, lower-case hex", [](const std::string& v) { return PercentEncoded(v, "", "0123456789abcdef"); }},
      {"a browser's query", [](const std::string& v) { return PercentEncoded(v, "+\\!$'()*,/:;=?@[]^`{|}-._~", "0123456789ABCDEF"); }},
      {"form-encoded", FormEncoded},
      {"%uXXXX", OldEscaped},
      {"a browser's query inside JSON",
       [](const std::string& v) { return JsonEscape(PercentEncoded(v, "+\\!$'()*,/:;=?@[]^`{|}-._~", "0123456789ABCDEF")); }},
  };
  struct Output {
    const char* name;
    std::function<std::string(const std::string& message)> show;
  };
  lwtest::TempHome home;
  // The placeholder file gives the home a log folder in which the daily log can be opened.
  home.write("log/.keep", "");
  SetSaveLog(1);
  OpenDailyLogFile(home.path() + "log/");
  const std::vector<Output> outputs = {
      {"masking", [](const std::string& m) { return lw::Redacted(m); }},
      {"log file",
       [&](const std::string& m) {
         // The log grows with every message, so only what was added after this point is returned.
         // Otherwise a note left by an earlier message could satisfy the check for this one.
         const std::size_t before = home.log_text().size();
         WriteLog(m);
         return home.log_text().substr(before);
       }},
      {"standard error",
       [](const std::string& m) {
         ::testing::internal::CaptureStderr();
         lw::ReportFailure(lw::ExitStatus::kRunHadFailures, "cmd.txt:1", m);
         return ::testing::internal::GetCapturedStderr();
       }},
      {"run record",
       [](const std::string& m) {
         RunRecord r;
         // The message goes into the record twice, as a failure's text and as part of a written
         // file's path, so masking just one of the fields would not pass.
         r.failures = {{lw::ExitStatus::kRunHadFailures, "cmd.txt:1", m}};
         r.files_written = {"/h/out/" + m};
         return RunRecordJson(r);
       }},
      {"summary line",
       [](const std::string& m) {
         return lw::RunSummaryLine(1, {{lw::ExitStatus::kRunHadFailures, "", m}}, 1.0, 3);
       }},
  };

  for (const auto& [secret, note] : secrets) {
    for (const Form& form : forms) {
      const std::string spelled = form.spell(secret);
      // Readable text stands on both sides of the value, so the exact comparison fails if masking
      // stops too early or swallows the &x=1 after it.
      const std::string message = "navigation failed: http://h/login?user=alice&pass=" + spelled + "&x=1 done";
      // The text around the value stays as it was.
      EXPECT_EQ(lw::Redacted(message), "navigation failed: http://h/login?user=alice&pass=" + note + "&x=1 done")
          << form.name << ": " << spelled;
      for (const Output& output : outputs) {
        const std::string shown = output.show(message);
        // The third form is for outputs that escape the message again, such as the run record's
        // JSON: a leaked value would appear there with more backslashes and slip past the first
        // two searches.
        for (const std::string& part : {secret, spelled, JsonEscape(spelled)})
          EXPECT_FALSE(Has(shown, part)) << form.name << " in the " << output.name << ": " << shown;
        EXPECT_TRUE(Has(shown, note)) << form.name << " in the " << output.name << ": " << shown;
      }
    }
  }

  // The token refill at each page load, as its request is logged.
  const std::string refill = JsonQuote(trusted.guarded(GlobalVarRefillScript(&tokens)));
  const std::string shown = lw::Redacted(refill);
  // In the refill a value is a script literal inside a JSON string, so it is searched for in that
  // double spelling.
  for (const Secret& secret : secrets) EXPECT_FALSE(Has(shown, JsonEscape(JsLiteral(secret.value)))) << shown;
  EXPECT_TRUE(Has(shown, R"(window.__GV[\"tok_user\"] = \"alice\";)")) << shown;
  EXPECT_EQ(tokens.get("SECRET_tok_b"), secrets[1].value);  // the value itself stays whole
  // TearDown does not touch the log switch, so the test turns it off itself.
  SetSaveLog(0);
}

TEST_F(LogRedactionTest, TextWithoutHiddenValuesIsLeftAsItIs) {
  lw::HideValue("hunter22");
  for (const char* text : {"C:\\new\\table %20 a+b %zz \\u12 \\uD800 \\x", "hunter2 hunter2%3", "\\u0068unter2",
                           "<8 chars> hunter_22"})
    EXPECT_EQ(lw::Redacted(text), text);
}

TEST_F(LogRedactionTest, ShortValuesAreHiddenOnlyAsTheValueOfTheirPair) {
  TokenStore tokens;
  tokens.set("pw_tok_pin", "123");
  tokens.set("pw_tok_word", "abcd");
  // Hiding 123 wherever it occurs would spoil ordinary numbers such as 1234, so three characters
  // are masked only after their token's name. Four characters, as in abcd, are already hidden on
  // their own.
  EXPECT_EQ(lw::Redacted("step 123 of 1234; abcd"), "step 123 of 1234; <4 chars>");
  EXPECT_EQ(lw::Redacted("SetToken=1&pw_tok_pin=123"), "SetToken=1&pw_tok_pin=<3 chars>");
}

// A value cut short for the log must not leave its first half in the line.
TEST_F(LogRedactionTest, AnExcerptNeverEndsInAPartOfAHiddenValue) {
  const std::string secret = "Zq7\"plain\\Secret42";
  lw::HideValue(secret);
  // The value takes 24 bytes after two escapings, so the start positions move it from wholly
  // before the limit, through each way of being cut, to wholly past it. The long tail keeps the
  // text over the limit throughout.
  for (std::size_t before = kLogExcerptBytes - 40; before < kLogExcerptBytes + 2; ++before) {
    const std::string text = std::string(before, 'a') + JsonEscape(JsonEscape(secret)) + std::string(9000, 'b');
    const std::string excerpt = LogExcerpt(text);
    // The first three characters are the same in all spellings, so finding them gives away a
    // leftover of the value even when the rest was cut.
    EXPECT_FALSE(Has(excerpt, "Zq7")) << before << ": " << excerpt.substr(kLogExcerptBytes - 50);
    EXPECT_TRUE(excerpt.ends_with("... (" + std::to_string(text.size()) + " bytes)"));
    // The 40 bytes leave room for the closing size note, which is added on top of the excerpt.
    EXPECT_LE(excerpt.size(), kLogExcerptBytes + 40);
  }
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
  // The order matters: the token request has made the value known as a secret, so it must now be
  // hidden under the name cmd too, which by itself would be shown.
  ExecuteNative(legacy.host(), "cmd=Tr0ub4dor");
  // Masking applies to what is written out; the stored token keeps its real value for the scripts
  // that use it.
  EXPECT_EQ(legacy.token("pw_tok_site"), "Tr0ub4dor");
  const std::string log = legacy.home().log_text();
  EXPECT_TRUE(Has(log, "ExecuteNative - CDP_InsertText=<10 chars>")) << log;
  EXPECT_TRUE(Has(log, "tok_user=alice")) << log;
  for (const char* secret : {"Secret-123", "Tr0ub4dor"}) {
    EXPECT_FALSE(Has(log, secret)) << log;
    for (const std::string& line : legacy.memo_lines()) EXPECT_FALSE(Has(line, secret)) << line;
  }
}

// A mistyped command's value may be the password meant for typing: it is
// hidden like typed text, in the request's own lines and wherever the
// request shows later; commands, tokens and cmd keep their values.
TEST_F(LogRedactionTest, TheValueOfAnUnknownCommandIsHiddenLikeTypedText) {
  lwtest::LegacyHome legacy;
  // The second request does name a command, cmd, so it goes through with the misspelt Pasword
  // beside it. Only that pair may be masked; cmd and tok_a have to keep their values in the same
  // line.
  for (const char* request : {"CDP_InsertTxt=TypedPassw0rd!", "cmd=x&Pasword=TypedPassw0rd!&tok_a=seen"}) {
    try {
      ExecuteNative(legacy.host(), request);
    } catch (const LegacyCommandError&) {
      // The first names no command at all.
    }
  }
  const std::string log = legacy.home().log_text();
  EXPECT_FALSE(Has(log, "TypedPassw0rd!")) << log;
  EXPECT_TRUE(Has(log, "CDP_InsertTxt=<14 chars>")) << log;
  EXPECT_TRUE(Has(log, "cmd=x&Pasword=<14 chars>&tok_a=seen")) << log;
  for (const std::string& line : legacy.memo_lines()) EXPECT_FALSE(Has(line, "TypedPassw0rd!")) << line;
  // The value differs from the one typed above, so it is the unknown name that is remembered, not
  // just its value. The 14 characters include the backslashes before the inner quotes, and the
  // quote that ends the JSON string stays outside the note.
  EXPECT_EQ(lw::Redacted(R"({"method":"ExecuteNative","params":{"key":"CDP_InsertTxt=Typed \"it's\""}})"),
            R"({"method":"ExecuteNative","params":{"key":"CDP_InsertTxt=<14 chars>"}})");

  // The opposite case: names the host knows are not taken for mistyped ones, so the call adds
  // nothing to hide and the request reads as before.
  HideValuesOfUnknownCommands("SaveLog1=shown&cmd=shown&tok_x=shown&execscript=shown");
  EXPECT_EQ(lw::Redacted("SaveLog1=shown&cmd=shown&tok_x=shown&execscript=shown"),
            "SaveLog1=shown&cmd=shown&tok_x=shown&execscript=shown");
  // The switch for typed text covers the values of unknown commands as well, although the name is
  // still remembered from the requests above.
  lw::ShowTypedText(true);
  EXPECT_EQ(lw::Redacted("CDP_InsertTxt=TypedPassw0rd!"), "CDP_InsertTxt=TypedPassw0rd!");
}

}  // namespace
