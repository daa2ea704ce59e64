#include "steps/cmd_file.h"
#include "steps/script_files.h"
#include "bridge/trusted_origins.h"

#include <gtest/gtest.h>

#include "app/host.h"
#include "platform/console.h"
#include "steps/condition_wait.h"
#include "support/temp_home.h"

using namespace std::string_literals;

// Readable failure messages for step lists.
inline void PrintTo(const Step& s, std::ostream* os) {
  *os << "{" << s.kind << ", \"" << s.text << "\", " << s.ms << "}";
}

namespace {

Step Nav(std::string url) { return {StepNavigate, std::move(url), 0}; }
Step Sleep(int ms) { return {StepSleep, "", ms}; }
Step Include(std::string name) { return {StepInclude, std::move(name), 0}; }
Step Js(std::string line) { return {StepCallJS, std::move(line), 0}; }
Step WaitFor(std::string expression, int ms = 0) { return {StepWaitFor, std::move(expression), ms}; }
Step Dialog(std::string answer) { return {StepDialog, std::move(answer), 0}; }


const std::string kFourLines =
    "https://example.com/a\r\nsleep 1500\r\ninclude 'login.js'\r\ndocument.title='x'\r\n";

struct ParseCase {
  std::string text;
  int defaultSleep;
  std::vector<Step> want;
};

TEST(CmdFile, LinesBecomeSteps) {
  const ParseCase cases[] = {
      {"", 0, {}},
      {"# comment\r\n\r\n   \t\r\n  # indented comment\n", 300, {}},
      {kFourLines, 0, {Nav("https://example.com/a"), Sleep(1500), Include("login.js"), Js("document.title='x'")}},
      {kFourLines, 300,
       {Nav("https://example.com/a"), Sleep(300), Sleep(1500), Include("login.js"), Sleep(300),
        Js("document.title='x'"), Sleep(300)}},
      {"\xEF\xBB\xBFhttp://a/\n", 0, {Nav("http://a/")}},
      // line breaks: LF, lone CR, mixed, and no final break
      {"sleep 1\nsleep 2\rsleep 3\r\n\r\nsleep 4", 0, {Sleep(1), Sleep(2), Sleep(3), Sleep(4)}},
      // keyword case, tab separator, trimming of characters up to 32
      {"SLEEP\t250\n\x01 Sleep \t 7 \x1F\n", 0, {Sleep(250), Sleep(7)}},
      {"sleep\nsleep abc\nsleep -5\nsleep +5\nsleep 1.5\nsleep 1 2\n", 0,
       {Sleep(0), Sleep(0), Sleep(-5), Sleep(5), Sleep(0), Sleep(0)}},
      {"sleep500\n", 0, {Js("sleep500")}},
      {"sleeping 5\n", 0, {Js("sleeping 5")}},
      {"include \"a b.js\"\ninclude \"a.js'\ninclude '\ninclude ' x '\ninclude\ninclude\tc.js\n", 0,
       {Include("a b.js"), Include("\"a.js'"), Include("'"), Include(" x "), Include(""), Include("c.js")}},
      {"HTTPS://Example.COM/X\nhttp://a/ more words\nhttpx://a\nhttp:/a\n", 0,
       {Nav("HTTPS://Example.COM/X"), Nav("http://a/ more words"), Js("httpx://a"), Js("http:/a")}},
      {"alert('#1') # not a comment\n", 0, {Js("alert('#1') # not a comment")}},
      // a pause setting below 1 inserts nothing
      {"x()\n", -5, {Js("x()")}},
      // a leading number is the time-out only when an expression follows it
      {"waitfor document.querySelector('#done')\nWAITFOR\t5000  window.ready === true \nwaitfor 1\n"
       "waitfor -5 x\nwaitfor 5000\nwaitfor\nwaitfor(x)\n",
       0,
       {WaitFor("document.querySelector('#done')"), WaitFor("window.ready === true", 5000), WaitFor("1"),
        WaitFor("-5 x"), WaitFor("5000"), WaitFor(""), Js("waitfor(x)")}},
      {"waitfor ok\n", 300, {WaitFor("ok"), Sleep(300)}},
      {"dialog accept  a b \nDIALOG\tDismiss\ndialog\ndialogs x\n", 0,
       {Dialog("accept  a b"), Dialog("Dismiss"), Dialog(""), Js("dialogs x")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseCmdText(c.text, c.defaultSleep), c.want);
  }
}

TEST(CmdFile, StepsKnowTheirFileAndLine) {
  const auto steps = ParseCmdText("\xEF\xBB\xBFhttps://a.test/\r\n\r\n# note\nsleep 5\rinclude x.js\n", 10, "job2.txt");
  std::vector<std::string> places;
  for (const Step& s : steps) places.push_back(s.place());
  // The pause added after a step is that step's line.
  EXPECT_EQ(places, (std::vector<std::string>{"job2.txt:1", "job2.txt:1", "job2.txt:4", "job2.txt:5", "job2.txt:5"}));
  EXPECT_EQ(CmdFileDisplayName("/home/u/lw/jobs/job2.txt", "/home/u/lw/"), "jobs/job2.txt");
  EXPECT_EQ(CmdFileDisplayName("/elsewhere/job2.txt", "/home/u/lw/"), "/elsewhere/job2.txt");
}

// A pause that is no number is still no pause, but said, with its place;
// "sleep" alone and numbers the reader takes say nothing.
TEST(CmdFile, APauseThatIsNoNumberIsNamed) {
  std::vector<CmdWarning> warnings;
  const auto steps =
      ParseCmdText("sleep\nsleep 2s\nsleep -5\nsleep +5\nSLEEP\t1.5\nsleep 1 2\n", 0, "cmd.txt", &warnings);
  EXPECT_EQ(steps, (std::vector<Step>{Sleep(0), Sleep(0), Sleep(-5), Sleep(5), Sleep(0), Sleep(0)}));
  std::vector<std::string> said;
  for (const CmdWarning& w : warnings) said.push_back(w.place + ": " + w.message);
  EXPECT_EQ(said, (std::vector<std::string>{
                      "cmd.txt:2: sleep: '2s' is not a whole number of milliseconds; no pause",
                      "cmd.txt:5: sleep: '1.5' is not a whole number of milliseconds; no pause",
                      "cmd.txt:6: sleep: '1 2' is not a whole number of milliseconds; no pause",
                  }));
}

TEST(CmdFile, OddBytesDoNotBreakTheReader) {
  const std::string huge(3'000'000, 'a');
  EXPECT_EQ(ParseCmdText("a\0b\n\0\0\n"s, 0), (std::vector<Step>{Js("a\0b"s)}));
  EXPECT_EQ(ParseCmdText(huge + "\n", 0), (std::vector<Step>{Js(huge)}));
  std::string noise;
  for (int i = 0; i < 100000; ++i) noise += static_cast<char>((i * 7919 + 13) % 256);
  EXPECT_NO_THROW(ParseCmdText(noise, 10));
}

// The status line shows the step as written: token tags stay unexpanded.
TEST(CmdFile, StatusLineNamesTheStepAndItsPlace) {
  const auto steps = ParseCmdText("https://a/\nwaitfor 700 <#tok_x>\n", 10, "job2.txt");
  const std::vector<std::string> want = {
      "step 1/4 job2.txt:1 navigate https://a/",
      "step 2/4 job2.txt:1 sleep 10",
      "step 3/4 job2.txt:2 waitfor 700 <#tok_x>",
      "step 4/4 job2.txt:2 sleep 10",
  };
  ASSERT_EQ(steps.size(), want.size());
  for (int i = 0; i < 4; ++i) EXPECT_EQ(StepStatusText(steps[i], i, 4), want[i]);
  EXPECT_EQ(StepStatusText(Include("a.js"), 0, 1), "step 1/1 include a.js");
  EXPECT_EQ(StepStatusText(Js("go()"), 0, 1), "step 1/1 script go()");
}

TEST(CmdFile, WaitForTimeOutComesFromTheStepThenTheSetting) {
  EXPECT_EQ(WaitForTimeoutMs(WaitFor("x", 700), 5000), 700);
  EXPECT_EQ(WaitForTimeoutMs(WaitFor("x"), 5000), 5000);
  // Timeout=0 means "wait for the load" for navigations; a condition must still end.
  EXPECT_EQ(WaitForTimeoutMs(WaitFor("x"), 0), kWaitForDefaultTimeoutMs);
}

class LoadCmdFileTest : public testing::Test {
 protected:
  Host host;
  lwtest::TempHome home;
};

TEST_F(LoadCmdFileTest, ReplacesStepsAndRewinds) {
  host.runner.load({Js("old()")});
  host.runner.set_index_for_testing(3);
  host.settings.DefaultSleep = 300;
  home.write_cmd(kFourLines);
  LoadCmdFile(host.script_target(), home.file("cmd.txt"));
  EXPECT_EQ(host.runner.steps().size(), 7u);
  EXPECT_EQ(host.runner.steps().front(), Nav("https://example.com/a"));
  EXPECT_EQ(host.runner.index(), -1);
}

TEST_F(LoadCmdFileTest, TrustsTheOriginsItNavigatesTo) {
  EXPECT_FALSE(host.bridge.trusted().origin_trusted("https://example.com"));
  home.write_cmd("https://Example.com:443/a\r\n");
  LoadCmdFile(host.script_target(), home.file("cmd.txt"));
  EXPECT_TRUE(host.bridge.trusted().origin_trusted("https://example.com"));
  EXPECT_FALSE(host.bridge.trusted().origin_trusted("http://example.com"));

  // The site the browser opens, not the one the text seems to name; an
  // address built from tokens names none until its step runs.
  home.write_cmd("http://127.0.0.1:8080\\@localhost:8080/\r\nhttp://127.0.0.1:<#tok_port>/\r\n");
  LoadCmdFile(host.script_target(), home.file("cmd.txt"));
  EXPECT_TRUE(host.bridge.trusted().origin_trusted("http://127.0.0.1:8080"));
  EXPECT_FALSE(host.bridge.trusted().origin_trusted("http://localhost:8080"));
  EXPECT_FALSE(host.bridge.trusted().origin_trusted("http://127.0.0.1:<"));
  EXPECT_EQ(host.bridge.trusted().guarded("").find("127.0.0.1:<"), std::string::npos);
}

TEST_F(LoadCmdFileTest, InvalidUtf8IsReplaced) {
  home.write_cmd("alert('caf\xE9')\n");
  LoadCmdFile(host.script_target(), home.file("cmd.txt"));
  EXPECT_EQ(host.runner.steps(), (std::vector<Step>{Js("alert('caf\uFFFD')")}));
}

TEST_F(LoadCmdFileTest, UnreadableFileIsLoggedAndLeavesNoSteps) {
  host.runner.load({Js("old()")});
  host.runner.set_index_for_testing(3);
  const std::string paths[] = {home.file("missing.txt"), home.path()};
  for (const auto& path : paths) {
    LoadCmdFile(host.script_target(), path);
    EXPECT_TRUE(host.runner.steps().empty());
    EXPECT_EQ(host.runner.index(), 3);
    const std::string status = lw::Console::instance().status();
    EXPECT_EQ(status.rfind("LoadCmdFile - Error ", 0), 0u) << status;
    EXPECT_NE(status.find(path), std::string::npos) << status;
  }
}

}  // namespace
