#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "support/temp_home.h"

namespace {

struct CheckRun {
  int status = -1;
  std::string output;  // standard output and error together
};

CheckRun RunLayerCheck(const std::string& root) {
  CheckRun run;
  const std::string command = "timeout 30 " LW_SOURCE_DIR "/scripts/layer-check.sh '" + root + "' 2>&1";
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return run;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) run.output.append(buf, n);
  const int wait = ::pclose(p);
  run.status = WIFEXITED(wait) ? WEXITSTATUS(wait) : -1;
  return run;
}

// A checker that matched nothing would pass every tree: each kind of line
// it must flag, and each it must leave alone, in one small tree.
TEST(LayerCheck, NamesEveryIncludeThatCrossesTheLayersAndNothingElse) {
  lwtest::TempHome tree;
  struct Case {
    const char* file;
    const char* line;
    bool crosses;
  };
  const Case cases[] = {
      {"base/a.cpp", "#include \"base/b.h\"", false},
      {"base/c.cpp", "#include \"platform/p.h\"", true},  // one layer up
      {"cdp/d.cpp", "#include \"platform/p.h\"", false},
      {"cdp/e.h", "  #  include \"steps/s.h\"", true},  // into the features, spaced out
      {"steps/f.cpp", "#include \"bridge/g.h\"", true},  // from one feature folder into another
      {"steps/h.cpp", "#include \"cdp/d.h\"", false},
      {"app/i.cpp", "#include \"steps/s.h\"", false},
      {"legacy/j.cpp", "#include \"app/host.h\"", true},
      {"http/k.cpp", "#include \"util/x.h\"", true},  // a folder in no layer
      {"queue/l.cpp", "#include \"l.h\"", false},     // its own folder, unnamed
      {"platform/m.cpp", "// #include \"app/host.h\" (a comment)", false},
      {"platform/n.cpp", "#include <app/host.h>", false},  // a system header's path
  };
  for (const Case& c : cases) tree.write(c.file, std::string("// first line\n") + c.line + "\n");

  const CheckRun crossing = RunLayerCheck(tree.path());
  EXPECT_EQ(crossing.status, 1) << crossing.output;
  for (const Case& c : cases)
    EXPECT_EQ(crossing.output.find(std::string(c.file) + ":2: includes ") != std::string::npos, c.crosses)
        << c.file << "\n" << crossing.output;
  EXPECT_NE(crossing.output.find("layer-check: 5 include(s) cross the layers"), std::string::npos) << crossing.output;

  for (const Case& c : cases)
    if (c.crosses) std::filesystem::remove(tree.file(c.file));
  const CheckRun clean = RunLayerCheck(tree.path());
  EXPECT_EQ(clean.status, 0) << clean.output;
}

}  // namespace
