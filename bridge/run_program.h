#pragma once
// RunProgram of the bridge: starts a program, or opens a document with the
// desktop's handler (xdg-open), without waiting for it.
#include <string>

#include "base/home_paths.h"

// A bare name is looked for in the home folder (home.root), then in PATH.
// `args` is split into words like a command line (blanks separate, double
// quotes group); no shell sees it. The program runs in its own folder
// (home.root for a bare name found nowhere) and is reaped when it ends.
// True when it was started. Throws std::invalid_argument for a name no file
// can have.
bool RunProgram(const HomePaths& home, const std::string& exe, const std::string& args);

// The first executable regular file `name` in the folders of `pathList`
// (':'-separated, an empty entry meaning the current folder); "" when none.
std::string SearchExecutablePath(const std::string& name, const std::string& pathList);
