// Containment below a host folder: ".." and symbolic links, including a link
// on the last part that points at nothing yet (creating the file follows it).
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "base/relative_path.h"
#include "support/temp_home.h"

namespace {

// Fills one folder with plain files and with links that stay in it or lead out, then asks
// PathInside about a table of names. A name judged inside must yield a path, one judged outside
// must yield none.
TEST(PathInsideTest, SymbolicLinksAreResolvedBeforeComparing) {
  lwtest::TempHome outside;
  lwtest::TempHome home;
  home.write("include/a.js", "x");
  home.write("include/sub/b.js", "x");
  outside.write("secret.txt", "s");
  const std::string inc = home.path() + "include/";
  ASSERT_EQ(::symlink((outside.path() + "secret.txt").c_str(), (inc + "out_file").c_str()), 0);
  ASSERT_EQ(::symlink(outside.path().c_str(), (inc + "out_dir").c_str()), 0);
  ASSERT_EQ(::symlink((outside.path() + "not_yet").c_str(), (inc + "dangling").c_str()), 0);
  // Two hops to a missing target: chain leads to dangling, which leads to not_yet outside.
  // Following a single link would stop at a name still in include/.
  ASSERT_EQ(::symlink((inc + "dangling").c_str(), (inc + "chain").c_str()), 0);
  ASSERT_EQ(::symlink((inc + "a.js").c_str(), (inc + "in_file").c_str()), 0);
  ASSERT_EQ(::symlink("sub", (inc + "in_dir").c_str()), 0);

  struct Case {
    const char* name;
    bool inside;
  } cases[] = {
      {"a.js", true},
      {"sub/b.js", true},
      {"new/file.js", true},  // nothing there yet
      {"in_file", true},
      {"in_dir/b.js", true},
      {"in_dir/../a.js", true},
      {"../config.ini", false},
      {"/etc/passwd", false},
      {"out_file", false},
      {"out_dir/secret.txt", false},
      {"out_dir/new.txt", false},
      {"dangling", false},
      {"chain", false},
  };
  for (const Case& c : cases) {
    const auto path = PathInside(inc, c.name);
    EXPECT_EQ(path.has_value(), c.inside) << c.name;
    if (path) {
      // The path comes back as joined, not resolved: in_dir/../a.js keeps its link and its dots.
      EXPECT_EQ(*path, inc + c.name);
    }
  }
}

}  // namespace
