/*
 * Pins down how a token list behaves when it is edited, searched, loaded, saved and used to fill
 * in templates. Most tests build a TokenStore from given lines, act on it and compare all of its
 * lines, so a changed order or a lost duplicate shows up as much as a wrong value. The file tests
 * go through a temporary folder and compare raw bytes as well as what is read back.
 */
#include "base/tokens.h"

#include <gtest/gtest.h>

#include "app/host.h"
#include "support/temp_home.h"
#include "support/write_failure.h"

using namespace std::string_literals;
using Lines = std::vector<std::string>;

namespace {

// Filling lines() directly goes round set(), so a list can hold what set() would refuse, such as
// lines without '=' or names without tok_.
TokenStore ListOf(Lines lines) {
  TokenStore list;
  list.lines() = std::move(lines);
  return list;
}

TEST(Tokens, SetStoresOnlyTokNamesAndKeepsPlaces) {
  struct Case {
    Lines before;
    std::string name, value;
    Lines after;
  };
  // A name must contain tok_ in lower case, at any place: a_tok_x is stored, TOK_x is not. Finding
  // the entry ignores case, and a hit is rewritten where it stands with the new spelling. Only the
  // first of two equal names is touched. An empty value removes an entry that exists but adds
  // "tok_a=" when there is none.
  const Case cases[] = {
      {{}, "TOK_x", "1", {}},
      {{}, "user", "1", {}},
      {{}, "a_tok_x", "1", {"a_tok_x=1"}},
      {{"x=1"}, "tok_a", "", {"x=1", "tok_a="}},
      {{"tok_a=1", "tok_b=2"}, "tok_a", "", {"tok_b=2"}},
      {{"x=0", "TOK_A=1", "y=2"}, "tok_a", "2", {"x=0", "tok_a=2", "y=2"}},
      {{"tok_a=1", "tok_a=2"}, "tok_A", "3", {"tok_A=3", "tok_a=2"}},
      {{"tok_a=1", "tok_a=2"}, "tok_a", "", {"tok_a=2"}},
      {{"tok_a"}, "tok_a", "v", {"tok_a", "tok_a=v"}},  // a line without '=' has no name
      {{}, "tok_a", "x=y\r\nz", {"tok_a=x=y\r\nz"}},
  };
  for (const auto& c : cases) {
    TokenStore list = ListOf(c.before);
    list.set(c.name, c.value);
    EXPECT_EQ(list.lines(), c.after) << c.name << "=" << c.value;
  }
}

TEST(Tokens, GetFindsTheFirstNameIgnoringAsciiCase) {
  const TokenStore list = ListOf({"plain", "tok_a=1=2", "TOK_A=other", "tok_É=é", "tok_e="});
  EXPECT_EQ(list.get("Tok_A"), "1=2");
  EXPECT_EQ(list.get("tok_É"), "é");
  EXPECT_EQ(list.get("tok_é"), "");  // non-ASCII letters compare exactly
  // get() returns an empty text both for an empty value and for a missing name; has() tells the
  // two apart.
  EXPECT_TRUE(list.has("tok_e"));
  EXPECT_EQ(list.get("tok_e"), "");
  EXPECT_FALSE(list.has("plain"));
  EXPECT_EQ(TokenStore::name_of("a=b=c"), "a");
  EXPECT_EQ(TokenStore::value_of("a=b=c"), "b=c");
  EXPECT_EQ(TokenStore::name_of("abc"), "");
  EXPECT_EQ(TokenStore::value_of("abc"), "");
}

TEST(Tokens, LoadSplitsLinesAndDecodesByBom) {
  struct Case {
    std::string bytes;
    Lines want;
  };
  // CR LF counts as one break, a lone CR or LF as one each, and a break at the very end starts no
  // further line: the fourth text has three blank lines between a and b. The s suffix keeps the
  // NUL bytes, at which a plain literal would be cut off.
  const Case cases[] = {
      {"", {}},
      {"\r\n", {""}},
      {"a=1\r\nb=2\rc=3\nd=4", {"a=1", "b=2", "c=3", "d=4"}},
      {"a\r\n\r\n\n\rb\r\n", {"a", "", "", "", "b"}},
      {"\xEF\xBB\xBFtok_a=日本\r\n", {"tok_a=日本"}},
      {"tok_a=日本\r\n", {"tok_a=日本"}},  // no BOM: the 8-bit code page, which is UTF-8
      {"\xFF\xFEt\0=\0\xE5\x65\r\0\n\0\x3D\xD8\x00\xDE"s, {"t=日", "😀"}},
      {"\xFE\xFF\0t\0=\x65\xE5\0\n\xD8\x3D\xDE\x00"s, {"t=日", "😀"}},
      {"\xFF\xFE\x00\xDCx"s, {"\uFFFD\uFFFD"}},  // lone low surrogate, odd last byte
      {"caf\xE9\r\n\xC0\xAF\r\n", {"caf\uFFFD", "\uFFFD\uFFFD"}},
      {"a\0b=c\0\n"s, {"a\0b=c\0"s}},
  };
  lwtest::TempHome home;
  for (const auto& c : cases) {
    home.write_tokens(c.bytes);
    // The list starts filled, so a load that appended instead of replacing would show.
    TokenStore list = ListOf({"stale=1"});
    list.load_from_file(home.file("token.txt"));
    EXPECT_EQ(list.lines(), c.want) << c.bytes;
  }
}

TEST(Tokens, SaveWritesBomAndCrLfAndReadsBack) {
  lwtest::TempHome home;
  TokenStore list = ListOf({"tok_a=日本語", "", "tok_c=\xF0\x9F\x98\x80"});
  list.save_to_file(home.file("token.txt"));
  EXPECT_EQ(home.read("token.txt"), "\xEF\xBB\xBFtok_a=日本語\r\n\r\ntok_c=\xF0\x9F\x98\x80\r\n");
  TokenStore back;
  back.load_from_file(home.file("token.txt"));
  EXPECT_EQ(back.lines(), list.lines());

  TokenStore().save_to_file(home.file("empty.txt"));
  EXPECT_EQ(home.read("empty.txt"), "\xEF\xBB\xBF");
}

// A line break inside an entry is saved as a real CR LF with a mark in front of the next line that
// says which break stood there; loading joins such a line to the one before. Only one mark is
// taken off per line, so a mark that belongs to the value comes back as it was.
TEST(Tokens, ValuesWithLineBreaksSurviveASaveAndALoad) {
  const std::string lf = "\xE2\x90\x8A", crlf = "\xE2\x86\xB5", cr = "\xE2\x90\x8D";
  struct Case {
    std::string entry;
    std::string written;  // the entry's lines in the file, without the BOM
  } cases[] = {
      {"tok_b=line1\nline2", "tok_b=line1\r\n" + lf + "line2\r\n"},
      {"tok_b=a\r\nb\rc", "tok_b=a\r\n" + crlf + "b\r\n" + cr + "c\r\n"},
      {"tok_b=\n\n", "tok_b=\r\n" + lf + "\r\n" + lf + "\r\n"},
      {"tok_b=x\r" + lf + "y", "tok_b=x\r\n" + cr + lf + "y\r\n"},  // a picture of the value's own stays
      {"nameless\nline", "nameless\r\n" + lf + "line\r\n"},
  };
  lwtest::TempHome home;
  for (const auto& c : cases) {
    TokenStore list = ListOf({"tok_a=1", c.entry, "tok_z=2"});
    list.save_to_file(home.file("token.txt"));
    EXPECT_EQ(home.read("token.txt"), "\xEF\xBB\xBFtok_a=1\r\n" + c.written + "tok_z=2\r\n") << c.entry;
    TokenStore back;
    back.load_from_file(home.file("token.txt"));
    EXPECT_EQ(back.lines(), list.lines()) << c.entry;
  }
  // A picture on the first line has no entry to continue.
  home.write_tokens(lf + "x\r\n" + lf + "y\r\n");
  TokenStore first;
  first.load_from_file(home.file("token.txt"));
  // The first line keeps its mark as plain text; the second is joined to it by the LF its own mark
  // stands for.
  EXPECT_EQ(first.lines(), Lines{lf + "x\ny"});
}

TEST(Tokens, FileErrorsThrowAndLoseNothing) {
  lwtest::TempHome home;
  const std::string before = "\xEF\xBB\xBFtok_old=1\r\n";
  home.write_tokens(before);
  // 2000 lines of 108 bytes, CR LF included, make about 216 KB, far above the limit of 4096 set
  // below.
  TokenStore big = ListOf(Lines(2000, "tok_x=" + std::string(100, 'v')));
  {
    lwtest::FileSizeLimit diskFull(4096);  // the save breaks off half-way
    EXPECT_THROW(big.save_to_file(home.file("token.txt")), std::runtime_error);
  }
  EXPECT_EQ(home.read("token.txt"), before);
  EXPECT_THROW(big.save_to_file(home.file("missing/token.txt")), std::runtime_error);

  TokenStore list = ListOf({"tok_keep=1"});
  EXPECT_THROW(list.load_from_file(home.file("nothing.txt")), std::runtime_error);
  EXPECT_EQ(list.lines(), Lines{"tok_keep=1"});
}

TEST(Tokens, TemplateScanFollowsTheTagRules) {
  const TokenStore list = ListOf({"tok_a=1", "tok_b=<#tok_a>", "x", "tok_日=j"});
  // The closing CR LF is scanned along with the text, which is why an unclosed tag swallows it and
  // a '<' at the very end loses it as white space. A '>' inside quotes does not close a tag. Some
  // expected texts are split into two literals because a digit right after \0 or \xE9 would be
  // read as part of the escape.
  const std::pair<std::string, std::string> cases[] = {
      {"", "\r\n"},
      {"x<#tok_a>y", "x1y\r\n"},
      {"x<#tok_z>y", "xy\r\n"},
      {"x<#TOK_A>y", "x1y\r\n"},
      {"x< \t# \r\n tok_a >y", "x1y\r\n"},
      {"<#tok_a p=\"a>b\">z", "1z\r\n"},
      {"<#tok_a p='a>b' q=\"it's\">z", "1z\r\n"},
      {"<#tok_a-b>z", "1z\r\n"},           // the name ends at '-'
      {"<#tok_b>", "<#tok_a>\r\n"},        // replacements are not scanned again
      {"<#tok_a", "1"},                    // runs to the end, line break included
      {"<#tok_a p=\">\"", "1"},
      {"a < b", "a <b\r\n"},               // white space after '<' is lost
      {"a <\r\nb", "a <b\r\n"},
      {"<<#tok_a>", "<<#tok_a>\r\n"},
      {"if (a<b && c> d) <x>", "if (a<b && c> d) <x>\r\n"},
      {"<#日>x<日本>", "x<日本>\r\n"},     // a non-ASCII character is one token
      {"<#tok_日>", "\r\n"},                // and never part of a name
      {"<# >x", ""},                       // '>' is the tag name, so the tag runs to the end
      {"a<", "a<"},
      {"\0<#tok_a>\0"s, "\0" "1\0\r\n"s},
      {"caf\xE9<#tok_a>", "caf\xE9" "1\r\n"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(ExpandTemplateWith(&list, text), want) << text;
  EXPECT_EQ(ExpandTemplateWith(nullptr, "x<#tok_a>y"), "xy\r\n");
}

// Each tag that names no token is told with the offset of its '<', so a
// caller can say where; a known name (even with an empty value) is not,
// nor is anything without a list or a tag without a name.
TEST(Tokens, TemplateScanTellsOfTagsThatNameNoToken) {
  const TokenStore list = ListOf({"tok_a=1", "tok_e="});
  std::vector<std::pair<std::string, std::size_t>> told;
  const auto tell = [&](std::string_view name, std::size_t at) { told.emplace_back(name, at); };
  // The second unknown tag begins at 33: 1 + 11 for the first tag, 3 for y and the line break, 10
  // and 8 for the two known tags. The final <#> takes '>' as its name and runs to the end, so it
  // swallows z and the line break and is not told.
  EXPECT_EQ(ExpandTemplateWith(&list, "x<#tok_nmae>y\r\n< # TOK_A><#tok_e><#tok_b-c p='>'><#>z", tell), "xy\r\n1");
  EXPECT_EQ(told, (std::vector<std::pair<std::string, std::size_t>>{{"tok_nmae", 1}, {"tok_b", 33}}));
  told.clear();
  EXPECT_EQ(ExpandTemplateWith(nullptr, "<#tok_nmae>", tell), "\r\n");
  EXPECT_TRUE(told.empty());
}

TEST(Tokens, TemplateScanOfHugeOrOddTextCompletes) {
  const TokenStore list = ListOf({"tok_a=1"});
  const std::string lt(2'000'000, '<');
  EXPECT_EQ(ExpandTemplateWith(&list, lt), lt + "\r\n");
  std::string tags;
  for (int i = 0; i < 100000; ++i) tags += "<#tok_a>";
  EXPECT_EQ(ExpandTemplateWith(&list, tags), std::string(100000, '1') + "\r\n");
  std::string noise;
  // 7919 is odd, so every 256 steps in a row yield each byte value once, with '<', quotes and NUL
  // among them.
  for (int i = 0; i < 100000; ++i) noise += static_cast<char>((i * 7919 + 13) % 256);
  EXPECT_NO_THROW(ExpandTemplateWith(&list, noise));
  EXPECT_EQ(ExpandTemplateWith(&list, "<#tok_a \"" + std::string(100000, '>')), "1");
}

TEST(Tokens, HostFormsWorkOnTheListAndDoNothingWithoutOne) {
  EXPECT_EQ(GetToken(nullptr, "tok_a"), "");  // no list at all, as after the close
  SetToken(nullptr, "tok_a", "1");
  EXPECT_EQ(ExpandTemplateWith(nullptr, "<#tok_a>"), "\r\n");

  TokenStore list;
  SetToken(&list, "tok_a", "1");
  // The name rule of set() holds here too: TOK_b is dropped silently, so only tok_a is in the list
  // below.
  SetToken(&list, "TOK_b", "2");
  EXPECT_EQ(GetToken(&list, "TOK_A"), "1");
  EXPECT_EQ(list.lines(), Lines{"tok_a=1"});
  EXPECT_EQ(ExpandTemplateWith(&list, "[<#tok_a>]"), "[1]\r\n");
}

}  // namespace
