/*
 * Exercises path expansion, the search for the Chrome executable and the reading of config.ini
 * into Settings. The reading tests put an ini text into a temporary home, open it as an IniFile,
 * run ReadSettings and compare the fields, the warnings on standard error and sometimes the file
 * left on disk. ReadSettings writes to config.ini when [Browser] has no UserAgent key, so tests
 * about other values supply that key. Reporting unknown settings relies on earlier reads:
 * FindChromeExe and ReadSettings must have used the same IniFile first. Warnings carry line
 * numbers, so adding a line to an ini text shifts the expected output.
 */
#include "app/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <functional>

#include "support/temp_home.h"
#include "support/write_failure.h"

namespace {

// Compared as a whole, blank line included, but only on a machine where no Chrome is detected.
const std::string kNotFound =
    "Google Chrome が見つかりませんでした。\n\nChrome をインストールするか、config.ini の [Browser] "
    "ChromeExe に chrome.exe のパスを指定してください。";

// The file is written before the IniFile is built from it, and an exception from the search passes
// through to the caller.
std::string FindWith(const lwtest::TempHome& home, const std::string& ini) {
  home.write_config(ini);
  return FindChromeExe(IniFile(home.file("config.ini")));
}

// The settings of a config.ini of `sections` after a [Browser] section of
// two lines; `warned` gets what was said on standard error.
Settings ReadWith(const lwtest::TempHome& home, const std::string& sections, std::string& warned) {
  home.write_config("[Browser]\nUserAgent=\n" + sections);
  IniFile ini(home.file("config.ini"));
  Settings s;
  testing::internal::CaptureStderr();
  ReadSettings(ini, s, HomePaths::at(home.path()));
  warned = testing::internal::GetCapturedStderr();
  return s;
}

// False for a missing path as well as for a plain file, so a false result alone does not tell the
// two apart.
bool IsFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

TEST(Config, ExpandEnvPathReplacesKnownNames) {
  ::setenv("LW_A", "/opt/a", 1);
  ::unsetenv("LW_NOPE");
  // A name is what stands between two percent signs, and a known one is replaced together with
  // both signs. In %LW_A%%LW_A% the second sign closes the first name and the third opens the
  // next, giving /opt/a twice. An empty name, an unset one and one without a closing sign stay as
  // written.
  const std::pair<std::string, std::string> cases[] = {
      {"%LW_A%/chrome", "/opt/a/chrome"},
      {"%lw_a%", "%lw_a%"},  // names are case-sensitive here
      {"%LW_NOPE%/x", "%LW_NOPE%/x"},
      {"%LW_NOPE%LW_A%", "%LW_NOPE/opt/a"},  // an unknown name's closing % opens the next
      {"100%", "100%"},
      {"%%", "%%"},
      {"a%LW_A", "a%LW_A"},
      {"%LW_A%%LW_A%", "/opt/a/opt/a"},
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(ExpandEnvPath(in), want) << in;
}

TEST(Config, ExpandEnvPathKeepsAPathThatWouldNotFit) {
  // 1040 characters include the terminating zero: 1039 fit, 1040 do not.
  ::setenv("LW_LONG", std::string(1030, 'v').c_str(), 1);
  // The variable gives 1030 characters and the tail 9, so the result is 1039 long and fits. One
  // more p makes it 1040, and then the input comes back unexpanded rather than cut short.
  const std::string fits = "%LW_LONG%" + std::string(9, 'p');
  const std::string tooLong = "%LW_LONG%" + std::string(10, 'p');
  EXPECT_EQ(ExpandEnvPath(fits), std::string(1030, 'v') + std::string(9, 'p'));
  EXPECT_EQ(ExpandEnvPath(tooLong), tooLong);
  // Characters, not bytes: 1039 two-byte characters still fit.
  std::string wide;
  // The expanded result is 2 * 1030 + 9 = 2069 bytes but 1039 characters, so a limit counted in
  // bytes would refuse it.
  for (int i = 0; i < 1030; ++i) wide += "é";
  ::setenv("LW_WIDE", wide.c_str(), 1);
  EXPECT_EQ(ExpandEnvPath("%LW_WIDE%" + std::string(9, 'p')), wide + std::string(9, 'p'));
}

TEST(Config, ConfiguredChromeExeIsExpandedAndTrimmed) {
  lwtest::TempHome home;
  // The search insists that the configured file exists, so it has to be created first.
  home.write("bin/chrome", "#!/bin/sh\n");
  ::setenv("LW_HOME_DIR", home.path().c_str(), 1);
  // The path of the temporary home ends in a slash, which is why none stands between the variable
  // and bin.
  EXPECT_EQ(FindWith(home, "[Browser]\nChromeExe=  %LW_HOME_DIR%bin/chrome  \n"),
            home.file("bin/chrome"));
  // Quotes protect the blanks inside them when the ini value is read, so here the path itself has
  // to be trimmed after the quotes are gone. The lower-case section and key must match as well.
  EXPECT_EQ(FindWith(home, "[browser]\nchromeexe=\" %LW_HOME_DIR%bin/chrome \"\n"),
            home.file("bin/chrome"));
}

TEST(Config, MissingConfiguredChromeExeNamesTheExpandedPath) {
  lwtest::TempHome home;
  ::setenv("LW_HOME_DIR", home.path().c_str(), 1);
  // Writing a file below bin/folder is what makes the folder exist for the second case.
  home.write("bin/folder/placeholder", "");
  const std::pair<std::string, std::string> cases[] = {
      {"%LW_HOME_DIR%bin/missing", home.file("bin/missing")},
      {"%LW_HOME_DIR%bin/folder", home.file("bin/folder")},  // a folder is no executable
  };
  for (const auto& [setting, expanded] : cases) {
    try {
      FindWith(home, "[Browser]\nChromeExe=" + setting + "\n");
      // Reached only when FindWith returns normally; without it a search that throws nothing would
      // pass unnoticed.
      ADD_FAILURE() << "no exception for " << setting;
    } catch (const std::runtime_error& e) {
      // The message must show the path after expansion, not the setting as typed, so the user sees
      // where the search looked.
      EXPECT_EQ(std::string(e.what()), "ChromeExe に指定されたファイルが存在しません。\n\n" + expanded +
                                           "\n\nconfig.ini の [Browser] ChromeExe を確認してください。");
    }
  }
}

TEST(Config, EmptyChromeExeUsesTheStandardLocations) {
  lwtest::TempHome home;
  // The outcome depends on the machine running the test. With no Chrome in the standard places a
  // blank setting must throw, otherwise it must give the same path as the detection.
  const std::string detected = DetectChromeExe();
  if (detected.empty()) {
    try {
      FindWith(home, "[Browser]\nChromeExe=   \n");
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), kNotFound);
    }
    return;
  }
  EXPECT_EQ(FindWith(home, "[Browser]\nChromeExe=   \n"), detected);
  // An ini without the key behaves like one with a blank value.
  EXPECT_EQ(FindWith(home, ""), detected);
}

TEST(Config, DefaultsAndFirstStartWriteBack) {
  lwtest::TempHome home;
  // The test writes no config.ini before this, so the fields compared below come from the
  // defaults.
  IniFile ini(home.file("config.ini"));
  Settings s;
  ReadSettings(ini, s, HomePaths::at(home.path()));

  const Settings defaults;
  EXPECT_EQ(s.ProfileDir, home.path() + "chrome_profile");
  // The default profile folder is created by ReadSettings; a folder named in the ini is not, as
  // EverySettingIsRead checks.
  EXPECT_TRUE(IsFolder(s.ProfileDir));
  EXPECT_EQ(s.Port, 9222);
  EXPECT_EQ(s.Timeout, 0);
  EXPECT_EQ(s.DefaultSleep, 0);
  EXPECT_EQ(s.SaveLog, 0);
  EXPECT_EQ(s.Quit, 0);
  EXPECT_EQ(s.HttpBindings, "127.0.0.1");
  EXPECT_EQ(s.HttpPort, 8765);
  EXPECT_EQ(s.UserAgent, "");
  EXPECT_EQ(s.ChatHost, "api.openai.com");
  EXPECT_EQ(s.DbPort, 3306);
  EXPECT_EQ(s.DbRawTokens, 0);
  EXPECT_EQ(s.AllowedOrigins, "");
  EXPECT_EQ(s.Width, 530);
  EXPECT_EQ(s.Height, 170);
  EXPECT_FALSE(s.HasTopLeft);
  // The write-back adds only the section and the empty UserAgent key, with CRLF line ends; the
  // other defaults are not written out.
  EXPECT_EQ(home.read("config.ini"), "[Browser]\r\nUserAgent=\r\n");

  // The second start finds the key and leaves the file alone.
  home.write_config("[Browser]\r\nUserAgent=\r\n");
  // Taken after write_config, which may itself change the inode, so only the second start lies
  // between the two stat calls.
  struct stat before {};
  ::stat(home.file("config.ini").c_str(), &before);
  IniFile again(home.file("config.ini"));
  Settings s2;
  ReadSettings(again, s2, HomePaths::at(home.path()));
  struct stat after {};
  ::stat(home.file("config.ini").c_str(), &after);
  EXPECT_EQ(before.st_ino, after.st_ino);  // not replaced by a rewrite
  EXPECT_EQ(home.read("config.ini"), "[Browser]\r\nUserAgent=\r\n");
}

TEST(Config, EverySettingIsRead) {
  lwtest::TempHome home;
  home.write_config(
      "[Browser]\nProfileDir=" + home.path() + "given\nPort=0x2406\nTimeout=abc\nDefaultSleep=300\n"
      "SaveLog=1\nQuit=2\nExtraArgs=--headless=new --no-sandbox\nHeadless=0\nUserAgent=UA 1\n"
      "LoadEndJS=end.js\n"
      "[HTTPServer]\nBindings=0.0.0.0\nPort=74301\n"
      "[Database]\nhostname=db\nDatabase=d\nUserName=u\nPassword=\" p w \"\nPort=3307\nRawTokens=1\n"
      "[chatgpt]\nAPIKEY=k\nmodel=m\nHost=localhost\nCAFile=/ca.pem\n"
      "[Bridge]\nAllowedOrigins=http://a https://b\n"
      "[Position]\nWidth=800\nHeight=$100\nTop=10\nLeft=20\n");
  const std::string original = home.read("config.ini");
  IniFile ini(home.file("config.ini"));
  Settings s;
  testing::internal::CaptureStderr();
  ReadSettings(ini, s, HomePaths::at(home.path()));
  // Only the value that is no number is named, with its line; Port=74301
  // is a number (it wraps) and says nothing.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "config.ini:4: [Browser] Timeout: 'abc' is not a number; 0 used\n");
  EXPECT_EQ(s.ProfileDir, home.path() + "given");
  // The given path is taken over as it is, and the default folder is not created beside it.
  EXPECT_FALSE(IsFolder(s.ProfileDir));  // a given folder is not created
  EXPECT_FALSE(IsFolder(home.path() + "chrome_profile"));
  EXPECT_EQ(s.Port, 9222);
  EXPECT_EQ(s.Timeout, 0);
  EXPECT_EQ(s.DefaultSleep, 300);
  EXPECT_EQ(s.SaveLog, 1);
  EXPECT_EQ(s.Quit, 2);
  EXPECT_EQ(s.ExtraArgs, "--headless=new --no-sandbox");
  // Headless is kept as text, so the value compared is the string 0 and not a number.
  EXPECT_EQ(s.Headless, "0");
  EXPECT_EQ(s.UserAgent, "UA 1");
  EXPECT_EQ(s.LoadEndJS, "end.js");
  EXPECT_EQ(s.HttpBindings, "0.0.0.0");
  // A port keeps its low 16 bits: 74301 - 65536 = 8765.
  EXPECT_EQ(s.HttpPort, 74301 - 65536);
  EXPECT_EQ(s.DbHostName, "db");
  EXPECT_EQ(s.DbDatabase, "d");
  EXPECT_EQ(s.DbUserName, "u");
  // The quotes are dropped, while the blanks they enclose remain part of the password.
  EXPECT_EQ(s.DbPassword, " p w ");
  EXPECT_EQ(s.DbPort, 3307);
  EXPECT_EQ(s.DbRawTokens, 1);
  EXPECT_EQ(s.ChatApiKey, "k");
  EXPECT_EQ(s.ChatModel, "m");
  EXPECT_EQ(s.ChatHost, "localhost");
  EXPECT_EQ(s.ChatCAFile, "/ca.pem");
  EXPECT_EQ(s.AllowedOrigins, "http://a https://b");
  EXPECT_EQ(s.Width, 800);
  EXPECT_EQ(s.Height, 256);
  EXPECT_EQ(s.Top, 10);
  EXPECT_EQ(s.Left, 20);
  EXPECT_TRUE(s.HasTopLeft);
  // The UserAgent key was present, so nothing may be written back, not even to mend the bad
  // Timeout.
  EXPECT_EQ(home.read("config.ini"), original);
}

TEST(Config, WindowIsPlacedOnlyWhenTopAndLeftExist) {
  struct Case {
    std::string position;
    bool hasTopLeft;
    int top, left;
  };
  // Presence of both keys decides, not their values: abc and an empty value read as 0 and still
  // count as given. One key alone is read into its field but leaves HasTopLeft false.
  const Case cases[] = {
      {"Top=10\n", false, 10, 0},
      {"Left=10\n", false, 0, 10},
      {"Top=abc\nLeft=5\n", true, 0, 5},
      {"top=\nLEFT=\n", true, 0, 0},
  };
  lwtest::TempHome home;
  for (const auto& c : cases) {
    home.write_config("[Browser]\nUserAgent=\n[Position]\n" + c.position);
    IniFile ini(home.file("config.ini"));
    // A new Settings for each case keeps a Top or Left from the case before out of the result.
    Settings s;
    ReadSettings(ini, s, HomePaths::at(home.path()));
    EXPECT_EQ(s.HasTopLeft, c.hasTopLeft) << c.position;
    EXPECT_EQ(s.Top, c.top) << c.position;
    EXPECT_EQ(s.Left, c.left) << c.position;
  }
}

// A key no read asks for, whatever its section, is named with its line;
// sections and keys match as reads match them, without regard to case.
TEST(Config, SettingsTheHostDoesNotReadAreNamed) {
  lwtest::TempHome home;
  home.write_config("Orphan=1\n[Browser]\nQuit=1 ; comment\nuseragent=\nchromeexe=/nonexistent/chromium\n"
                    "[Browsr]\nQuit=1\n[browser]\nQUITT=1\n[position]\ntop=1\n; Note=1\nstray=1\n");
  IniFile ini(home.file("config.ini"));
  Settings s;
  testing::internal::CaptureStderr();
  EXPECT_THROW(FindChromeExe(ini), std::runtime_error);
  ReadSettings(ini, s, HomePaths::at(home.path()));
  ReportUnknownSettings(ini);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "config.ini:3: [Browser] Quit: '1 ; comment' is not a number; 0 used\n"
            "config.ini:1: unknown setting Orphan (before any [section])\n"
            "config.ini:7: unknown setting [Browsr] Quit\n"
            "config.ini:9: unknown setting [browser] QUITT\n"
            "config.ini:13: unknown setting [position] stray\n");
  EXPECT_EQ(s.Quit, 0);
  EXPECT_EQ(s.Top, 1);
}

// A value that is neither answer is named and read as the safe one.
TEST(Config, DialogsIsAcceptOrDismiss) {
  // An empty value means dismiss and is silent, and blanks around a word are ignored. Only yes
  // brings a warning.
  const std::pair<std::string, bool> cases[] = {{"", false}, {"dismiss", false}, {" ACCEPT ", true}, {"yes", false}};
  lwtest::TempHome home;
  for (const auto& [value, accept] : cases) {
    home.write_config("[Browser]\nUserAgent=\nDialogs=" + value + "\n");
    IniFile ini(home.file("config.ini"));
    Settings s;
    testing::internal::CaptureStderr();
    ReadSettings(ini, s, HomePaths::at(home.path()));
    const std::string warned = testing::internal::GetCapturedStderr();
    EXPECT_EQ(s.AcceptDialogs, accept) << value;
    EXPECT_EQ(warned, value == "yes" ? "config.ini:3: [Browser] Dialogs=yes is neither accept nor dismiss; "
                                       "dismiss is used\n"
                                     : "")
        << value;
  }
}

// A setting that is one of a few words: read without regard to case; an
// unknown word keeps the default and is named.
TEST(Config, ChoicesKeepTheirDefaultForAnUnknownWord) {
  // The two settings have different enum types; turning both into int lets one table hold their
  // readers and expected values.
  const auto whenBusy = [](const Settings& s) { return static_cast<int>(s.HttpWhenBusy); };
  const auto evidence = [](const Settings& s) { return static_cast<int>(s.Evidence); };
  struct Case {
    std::string lines;
    std::function<int(const Settings&)> read;
    int expected;
    std::string warned;
  };
  const Case cases[] = {
      {"[HTTPServer]\nWhenBusy=", whenBusy, static_cast<int>(WhenBusy::kReplace), ""},
      {"[HTTPServer]\nWhenBusy=queue", whenBusy, static_cast<int>(WhenBusy::kQueue), ""},
      {"[HTTPServer]\nWhenBusy= Refuse ", whenBusy, static_cast<int>(WhenBusy::kRefuse), ""},
      {"[HTTPServer]\nWhenBusy=REPLACE", whenBusy, static_cast<int>(WhenBusy::kReplace), ""},
      {"[HTTPServer]\nWhenBusy=wait", whenBusy, static_cast<int>(WhenBusy::kReplace),
       "config.ini:4: [HTTPServer] WhenBusy=wait is none of replace, queue, refuse; replace is used\n"},
      {"[Report]\nEvidence=", evidence, static_cast<int>(EvidenceMode::kFailures), ""},
      {"[Report]\nEvidence=steps", evidence, static_cast<int>(EvidenceMode::kSteps), ""},
      {"[Report]\nEvidence= OFF ", evidence, static_cast<int>(EvidenceMode::kOff), ""},
      {"[report]\nevidence=Failures", evidence, static_cast<int>(EvidenceMode::kFailures), ""},
      {"[Report]\nEvidence=all", evidence, static_cast<int>(EvidenceMode::kFailures),
       "config.ini:4: [Report] Evidence=all is none of failures, steps, off; failures is used\n"},
  };
  lwtest::TempHome home;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    Settings s;
    home.write_config("[Browser]\nUserAgent=\n" + c.lines + "\n");
    IniFile ini(home.file("config.ini"));
    testing::internal::CaptureStderr();
    ReadSettings(ini, s, HomePaths::at(home.path()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.warned);
    EXPECT_EQ(c.read(s), c.expected);
  }
}

// How long logs and run folders are kept: a count that is no count, or a
// negative one, keeps the default and is named with its place.
TEST(Config, KeepDaysIsACountOfDays) {
  struct Case {
    std::string value;
    int read;
    std::string warned;
  };
  // Zero is a valid count and must not be taken for a missing value. A bad value falls back to 30
  // here, unlike Timeout, which becomes 0.
  const Case cases[] = {
      {"", 30, ""},
      {"0", 0, ""},
      {" 7 ", 7, ""},
      {"-1", 30, "config.ini:4: [Log] KeepDays: '-1' is negative; 30 used\n"},
      {"week", 30, "config.ini:4: [Log] KeepDays: 'week' is not a number; 30 used\n"},
  };
  lwtest::TempHome home;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    std::string warned;
    // The call also fills warned, so it has to come before the comparison of the warning.
    EXPECT_EQ(ReadWith(home, "[Log]\nKeepDays=" + c.value + "\n", warned).LogKeepDays, c.read);
    EXPECT_EQ(warned, c.warned);
  }
}

TEST(Config, FailedUserAgentWriteBackThrowsAndStopsReading) {
  lwtest::TempHome home;
  // The UserAgent key is left out so that ReadSettings has to write the file back, the step made
  // to fail here.
  const std::string original = "[Browser]\nPort=9333\nLoadEndJS=end.js\n";
  home.write_config(original);
  IniFile ini(home.file("config.ini"));
  Settings s;
  {
    // With a file size limit of zero the write-back cannot store a byte. The block keeps the limit
    // around the one call that must fail.
    lwtest::FileSizeLimit diskFull(0);
    EXPECT_THROW(ReadSettings(ini, s, HomePaths::at(home.path())), std::runtime_error);
  }
  // After the exception the Settings are only partly filled: Port already holds 9333, while
  // LoadEndJS still has its default.
  EXPECT_EQ(s.Port, 9333);      // read before the write-back
  EXPECT_EQ(s.LoadEndJS, "");   // after it: never reached
  // The failed write must leave the user's file whole, neither emptied nor cut short.
  EXPECT_EQ(home.read("config.ini"), original);
}

}  // namespace
