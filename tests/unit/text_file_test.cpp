// Replace-by-rename writes leave nothing behind, and the leftovers of a
// process killed in the middle of one are cleaned without touching the
// user's own files.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "base/text_file.h"
#include "support/temp_home.h"

namespace {

std::set<std::string> Names(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

TEST(TextFile, ReplaceLeavesNoTemporaryAndStaleOnesAreCleaned) {
  lwtest::TempHome home;
  for (const char* name : {"token.txt.lwtmp-Ab12Cd", "token.txt.lwtmp-Zz99zz", "token.txt.backup",
                           "token.txt.lwtmp-longer1", "config.ini.lwtmp-Ab12Cd"})
    home.write(name, "x");
  WriteFileAtomically(home.file("token.txt"), "tok_a=1\r\n");
  RemoveStaleTemporaries(home.file("token.txt"));
  EXPECT_EQ(Names(home.path()), (std::set<std::string>{"token.txt", "token.txt.backup", "token.txt.lwtmp-longer1",
                                                       "config.ini.lwtmp-Ab12Cd"}));
  EXPECT_EQ(home.read("token.txt"), "tok_a=1\r\n");
}

// What would keep a replace from happening is found without changing
// anything: a folder where the file should be, a folder that is not there.
// A file that can be replaced, or made, says nothing and stays as it was.
TEST(TextFile, ReplaceProblemIsFoundBeforeWriting) {
  lwtest::TempHome home;
  home.write("config.ini", "[Browser]\n");
  home.write("folder/x", "");
  EXPECT_EQ(ReplaceProblem(home.file("config.ini")), "");
  EXPECT_EQ(ReplaceProblem(home.file("new.ini")), "");
  EXPECT_EQ(ReplaceProblem(home.file("folder")), "Is a directory");
  EXPECT_EQ(ReplaceProblem(home.file("absent/config.ini")), "No such file or directory");
  EXPECT_EQ(Names(home.path()), (std::set<std::string>{"config.ini", "folder"}));
  EXPECT_EQ(home.read("config.ini"), "[Browser]\n");
}

}  // namespace
