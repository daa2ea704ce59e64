// The browser's own output stays off the host's terminal: it is started
// past the distribution's launcher script, and what it prints lands in its
// log file (or nowhere without SaveLog).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "cdp/browser_binary.h"
#include "cdp/browser_output.h"
#include "platform/process.h"
#include "support/temp_home.h"

namespace {

constexpr int kWaitMs = 15000;

const char* const kDebianLauncher =
    "#!/bin/sh\n\n# Chromium launcher\n\nAPPNAME=chromium\n\nGDB=/usr/bin/gdb\nLIBDIR=/usr/lib/$APPNAME\n"
    "exec $LIBDIR/$APPNAME $CHROMIUM_FLAGS \"$@\"\n";

// The name from APPNAME is put into LIBDIR and appended once more, so "chromium-dev" gives
// /usr/lib/chromium-dev/chromium-dev. The other cases give an empty result: a name with slashes
// that would lead out of /usr/lib, a LIBDIR elsewhere, a script without these assignments, an ELF
// file and an empty file.
TEST(BrowserBinary, FindsTheBinaryBehindALauncherScriptOnly) {
  const struct {
    std::string text;
    std::string binary;
  } cases[] = {
      {kDebianLauncher, "/usr/lib/chromium/chromium"},
      {"#!/bin/sh\nAPPNAME=chromium-dev\nLIBDIR=/usr/lib/$APPNAME\n", "/usr/lib/chromium-dev/chromium-dev"},
      {"#!/bin/sh\nAPPNAME=../../bin/sh\nLIBDIR=/usr/lib/$APPNAME\n", ""},
      {"#!/bin/sh\nAPPNAME=chromium\nLIBDIR=/opt/$APPNAME\n", ""},
      {"#!/bin/sh\nexec /opt/google/chrome/chrome \"$@\"\n", ""},
      {"\x7f" "ELF\x02\x01\x01", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(LauncherScriptBinary(c.text), c.binary);
  }
}

// The caller gets its own path back when the script names a binary that is not there, when the
// file is no launcher script, and when the file does not exist.
TEST(BrowserBinary, KeepsTheExecutableWhenNoBinaryStandsBehindIt) {
  lwtest::TempHome home;
  home.write("launcher", "#!/bin/sh\nAPPNAME=no-such-browser-here\nLIBDIR=/usr/lib/$APPNAME\n");
  EXPECT_EQ(BrowserBinary(home.file("launcher")), home.file("launcher"));
  EXPECT_EQ(BrowserBinary("/bin/true"), "/bin/true");
  EXPECT_EQ(BrowserBinary("/nonexistent/chrome"), "/nonexistent/chrome");
  struct stat st {};
  // Checked only on machines that have this binary; elsewhere the block is passed over without a
  // failure.
  if (::stat("/usr/lib/chromium/chromium", &st) == 0) {
    EXPECT_EQ(BrowserBinary("/usr/bin/chromium"), "/usr/lib/chromium/chromium");
  }
}

TEST(BrowserOutput, BothStreamsLandInTheLogFileOrNowhere) {
  lwtest::TempHome home;
  EXPECT_EQ(BrowserOutputPath(home.file("log/"), false), "/dev/null");
  // A log folder that cannot hold the file must not keep the browser from starting.
  EXPECT_EQ(BrowserOutputPath(home.file("missing/"), true), "/dev/null");

  // Writing a file here makes the log folder exist, which the "missing/" case above lacks.
  home.write("log/keep.txt", "");
  const std::string path = BrowserOutputPath(home.file("log/"), true);
  const std::string name = path.substr(path.rfind('/') + 1);
  EXPECT_EQ(name.rfind("browser-", 0), 0u) << path;
  // The date changes from day to day, so only the prefix and the length are compared: 8 characters
  // of "browser-", 8 of date and 4 of ".txt" make 20.
  EXPECT_EQ(name.size(), std::string("browser-yyyymmdd.txt").size()) << path;

  // The home's path is cut off because write and read take names relative to it. The line put in
  // first shows that the child appends: opening the file with truncation would lose it.
  home.write(path.substr(home.path().size()), "earlier run\n");
  std::string error;
  auto child = lw::ChildProcess::Spawn({"/bin/sh", "-c", "echo out; echo err >&2"}, &error, path);
  ASSERT_NE(child, nullptr) << error;
  ASSERT_TRUE(child->wait_for_exit(kWaitMs));
  EXPECT_EQ(home.read(path.substr(home.path().size())), "earlier run\nout\nerr\n");
}

}  // namespace
