/*
 * Checks reading and writing of INI files on real files in a temporary home. The table-driven
 * tests write raw bytes, build an IniFile on that path and compare either the value read or the
 * whole file byte for byte. Reads must accept several encodings and line breaks and fall back to
 * the caller's default, while writes must leave everything but one key's line as it was. The
 * failure tests make the rewrite break off or be refused, and expect an exception with the old
 * contents still in place.
 */
#include "base/ini_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/temp_home.h"
#include "support/write_failure.h"

using namespace std::string_literals;

namespace {

// One file's bytes, the lookup made in it and the expected value. Since D stands for the default,
// and so for a missing key, no case can use D as a real value.
struct ReadCase {
  std::string file;
  const char* section;
  const char* key;
  std::string want;  // "D" is the default
};

// Section and key names match in any case and without the blanks around them. The first = splits
// the line, one matching pair of quotes is removed, and the first of several equal keys wins.
// Sections of the same name count as one: with [S], [T], [s] the key under [s] is still found for
// S.
TEST(IniFile, ReadStringFollowsTheProfileRules) {
  // The longest value returned is 2047 UTF-16 units. Quotes are taken off before the cut, so 2047
  // characters in quotes come back whole. After 2046 x's there is one unit left: 日 needs one and
  // fits, while the emoji needs two and is dropped entirely.
  const std::string x2047(2047, 'x');
  const ReadCase cases[] = {
      {"[browser]\r\nport=1\r\n", "Browser", "Port", "1"},
      {"[ Browser ]\nPort = 2 \n", "BROWSER", "port", "2"},
      {"[S]\nK =  v w  \t\n", "S", "K", "v w"},
      {"[S]\nK=\"a b\"\n", "S", "K", "a b"},
      {"[S]\nK='x'\n", "S", "K", "x"},
      {"[S]\nK=\" a \"\n", "S", "K", " a "},
      {"[S]\nK=\"a'\n", "S", "K", "\"a'"},
      {"[S]\nK=\"\n", "S", "K", "\""},
      {"[S]\nK=\"\"\n", "S", "K", ""},
      {"[S]\nK=\n", "S", "K", ""},
      {"[S]\nK=a=b\n", "S", "K", "a=b"},
      {"[S]\nK=1\nK=2\n[S]\nK=3\n", "S", "K", "1"},
      {"[S]\n[T]\nK=1\n[s]\nK=3\n", "S", "K", "3"},
      {"[T]\nK=1\n", "S", "K", "D"},
      {"K=1\n[S]\n", "S", "K", "D"},
      {"[S]\n;K=1\n", "S", "K", "D"},
      {"[S]\nK\n", "S", "K", "D"},
      {"[S\nK=1\n", "S", "K", "D"},
      {"\xEF\xBB\xBF[S]\r\nK=bom", "S", "K", "bom"},
      {"[S]\rK=cr\r", "S", "K", "cr"},
      {"[S]\nK=" + std::string(3000, 'x') + "\n", "S", "K", x2047},
      {"[S]\nK=\"" + x2047 + "\"\n", "S", "K", x2047},
      // The limit counts UTF-16 units and never splits a character.
      {"[S]\nK=" + std::string(2046, 'x') + "日本\n", "S", "K", std::string(2046, 'x') + "日"},
      {"[S]\nK=" + std::string(2046, 'x') + "😀\n", "S", "K", std::string(2046, 'x')},
      {"[S]\nK=caf\xE9\n", "S", "K", "caf\xE9"},  // not UTF-8: passed on as written
  };
  lwtest::TempHome home;
  for (const auto& c : cases) {
    // Some cases are thousands of bytes long, so only the beginning goes into the trace.
    SCOPED_TRACE(c.file.substr(0, 60));
    home.write("config.ini", c.file);
    const IniFile ini(home.file("config.ini"));
    EXPECT_EQ(ini.ReadString(c.section, c.key, "D"), c.want);
    // An empty value still exists: K= reads as empty text and not as the default.
    EXPECT_EQ(ini.ValueExists(c.section, c.key), c.want != "D");
  }
}

TEST(IniFile, ReadsUtf16Files) {
  lwtest::TempHome home;
  // "[S]\r\nK=日\r\n" in UTF-16 LE and BE.
  home.write("le.ini", "\xFF\xFE[\0S\0]\0\r\0\n\0K\0=\0\xE5\x65\r\0\n\0"s);
  // The s suffix makes a std::string of known length; as a plain C string the text would end at
  // its first NUL. The character is U+65E5, so its two bytes are E5 65 in one file and 65 E5 in
  // the other.
  home.write("be.ini", "\xFE\xFF\0[\0S\0]\0\r\0\n\0K\0=\x65\xE5\0\r\0\n"s);
  EXPECT_EQ(IniFile(home.file("le.ini")).ReadString("S", "K", "D"), "日");
  EXPECT_EQ(IniFile(home.file("be.ini")).ReadString("S", "K", "D"), "日");
}

// The whole text must be a number, or the default 7 comes back. A sign goes before the hex prefix,
// so -$10 is -16 but 0x-5 is refused. $FFFFFFFF fills 32 bits and reads as -1, while $100000000
// needs a 33rd bit and gives the default.
TEST(IniFile, IntegersAreDecimalOrHex) {
  const std::pair<std::string, int> cases[] = {
      {"9222", 9222},  {"0x2406", 9222}, {"0X2406", 9222}, {"$2406", 9222}, {"-5", -5},
      {"+5", 5},       {"-$10", -16},    {"$FFFFFFFF", -1}, {"abc", 7},     {"", 7},
      {"12abc", 7},    {"0x", 7},        {"$", 7},          {"0x1G", 7},    {"$100000000", 7},
      {"99999999999", 7}, {"0x-5", 7},   {"1.5", 7},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(IniStrToInt(text, 7), want) << text;

  lwtest::TempHome home;
  // Quit shows that the quotes are removed before the number is read.
  home.write("config.ini", "[Browser]\nPort=0x2406\nTimeout=abc\nQuit=\"3\"\n");
  const IniFile ini(home.file("config.ini"));
  EXPECT_EQ(ini.ReadInteger("Browser", "Port", 1), 9222);
  EXPECT_EQ(ini.ReadInteger("Browser", "Timeout", 1), 1);
  EXPECT_EQ(ini.ReadInteger("Browser", "Quit", 1), 3);
  EXPECT_EQ(ini.ReadInteger("Browser", "Missing", 1), 1);
}

struct WriteCase {
  std::string before;
  const char* section;
  const char* key;
  const char* value;
  std::string after;
};

// A replaced line keeps its text up to the =, so "Port = 1" becomes "Port =2" even when the caller
// writes PORT. Added lines take the file's own line break and encoding: a CR file gets CR, and a
// UTF-16 file gets UTF-16 text.
TEST(IniFile, WritesChangeOnlyTheKeyLine) {
  const WriteCase cases[] = {
      // in place, everything else kept
      {"; top\r\n[Browser]\r\nPort = 1\r\n; note\r\nQuit=0\r\n", "browser", "PORT", "2",
       "; top\r\n[Browser]\r\nPort =2\r\n; note\r\nQuit=0\r\n"},
      // appended after the section's last line, before the blank line and next section
      {"[Browser]\nPort=1\n\n[Position]\nTop=1\n", "Browser", "UserAgent", "",
       "[Browser]\nPort=1\nUserAgent=\n\n[Position]\nTop=1\n"},
      // a new section at the end; the missing final break is added
      {"[Browser]\r\nPort=1", "Position", "Top", "5", "[Browser]\r\nPort=1\r\n[Position]\r\nTop=5\r\n"},
      // an empty file gets CR LF
      {"", "Browser", "UserAgent", "", "[Browser]\r\nUserAgent=\r\n"},
      {"\xEF\xBB\xBF[S]\nK=1\n", "S", "K", "2", "\xEF\xBB\xBF[S]\nK=2\n"},
      {"[S]\rK=1\r", "S", "J", "2", "[S]\rK=1\rJ=2\r"},
      // bytes that are not UTF-8 and NULs survive a rewrite
      {"[S]\n; caf\xE9\0\nK=1\n"s, "S", "K", "2", "[S]\n; caf\xE9\0\nK=2\n"s},
      {"\xFF\xFE[\0S\0]\0\n\0"s, "S", "K", "日", "\xFF\xFE[\0S\0]\0\n\0K\0=\0\xE5\x65\n\0"s},
  };
  lwtest::TempHome home;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before);
    home.write("config.ini", c.before);
    IniFile ini(home.file("config.ini"));
    ini.WriteString(c.section, c.key, c.value);
    EXPECT_EQ(home.read("config.ini"), c.after);
    // The object that wrote must see its own change without being built again.
    EXPECT_EQ(ini.ReadString(c.section, c.key, "D"), c.value);
  }
}

TEST(IniFile, WriteCreatesAMissingFileAndKeepsLaterEdits) {
  lwtest::TempHome home;
  IniFile ini(home.file("config.ini"));
  EXPECT_EQ(ini.ReadString("Browser", "Port", "D"), "D");
  ini.WriteString("Browser", "UserAgent", "");
  EXPECT_EQ(home.read("config.ini"), "[Browser]\r\nUserAgent=\r\n");

  // Someone edits the file while the host runs; the next write keeps that.
  home.write("config.ini", "[Browser]\r\nUserAgent=\r\nPort=1\r\n");
  // The object last saw the file without the Port line, so this write has to start from what is on
  // disk now; writing back its earlier copy would lose the edit.
  ini.WriteString("Position", "Top", "3");
  EXPECT_EQ(home.read("config.ini"), "[Browser]\r\nUserAgent=\r\nPort=1\r\n[Position]\r\nTop=3\r\n");
}

TEST(IniFile, FailedWriteThrowsAndKeepsTheOldFile) {
  lwtest::TempHome home;
  // The comment line makes the file over 100000 bytes long, far above the 4096 allowed below, so
  // the rewrite cannot finish.
  const std::string before = "[Browser]\r\nPort=1\r\n; " + std::string(100000, 'c') + "\r\n";
  home.write("config.ini", before);
  IniFile ini(home.file("config.ini"));
  {
    lwtest::FileSizeLimit diskFull(4096);  // the rewrite breaks off half-way
    EXPECT_THROW(ini.WriteString("Browser", "Port", "2"), std::runtime_error);
  }
  EXPECT_EQ(home.read("config.ini"), before);
  // The object must not keep the 2 that never reached the disk.
  EXPECT_EQ(ini.ReadString("Browser", "Port", "D"), "1");

  // A write creates a missing file but not its missing folders, and the message has to name the
  // path.
  IniFile nowhere(home.file("no/such/folder/config.ini"));
  try {
    nowhere.WriteString("Browser", "UserAgent", "");
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("no/such/folder/config.ini"), std::string::npos) << e.what();
  }
}

// Only the folder loses its write permission, not the file. The exception shows that a write needs
// to create something in the folder and does not simply overwrite the file in place.
TEST(IniFile, ReadOnlyFolderWriteThrowsAndKeepsTheOldFile) {
  lwtest::TempHome home;
  home.write("ro/config.ini", "[Browser]\r\nPort=1\r\n");
  ::chmod(home.file("ro").c_str(), 0555);
  // The superuser passes this check despite mode 0555. The mode is put back on every way out, so
  // that the temporary home can be removed.
  if (::access(home.file("ro").c_str(), W_OK) == 0) {
    ::chmod(home.file("ro").c_str(), 0755);
    GTEST_SKIP() << "running with rights that ignore folder permissions";
  }
  IniFile ini(home.file("ro/config.ini"));
  EXPECT_THROW(ini.WriteString("Browser", "Port", "2"), std::runtime_error);
  ::chmod(home.file("ro").c_str(), 0755);
  EXPECT_EQ(home.read("ro/config.ini"), "[Browser]\r\nPort=1\r\n");
}

TEST(IniFile, GarbageDoesNotCrash) {
  std::string noise;
  // 7919 is odd, so the formula runs through all 256 byte values before it repeats. The largest
  // product, 199999 * 7919, is about 1.58 billion and still fits an int.
  for (int i = 0; i < 200000; ++i) noise += static_cast<char>((i * 7919 + 13) % 256);
  const std::string files[] = {
      noise,
      "[S]\nK=" + std::string(5'000'000, 'v') + "\n",
      "\xFF\xFE\xFF",  // UTF-16 with an odd byte
      "\xFE\xFF\xD8\x00",  // a lone surrogate
      "[\0]\0=\0\n"s,
      "[]\n=\n[[[\n]]]\n",
  };
  lwtest::TempHome home;
  for (const auto& f : files) {
    home.write("config.ini", f);
    IniFile ini(home.file("config.ini"));
    (void)ini.ReadString("S", "K", "");
    (void)ini.ReadInteger("S", "", 0);
    ini.WriteString("S", "K", "1");
    EXPECT_EQ(ini.ReadString("S", "K", ""), "1");
    // Read back through a new object too, so the key must be found in the file itself and not just
    // in memory.
    EXPECT_EQ(IniFile(home.file("config.ini")).ReadString("S", "K", ""), "1");
  }
}

}  // namespace
