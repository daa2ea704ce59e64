/*
 * Starts a program, or opens a document with the desktop's handler, without waiting for it to end.
 * The name is tried as a file first and then, by its last part, along PATH.
 */
#include "bridge/run_program.h"

#include <cstdlib>
#include <filesystem>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "base/log.h"
#include "bridge/page_output.h"
#include "platform/process.h"

namespace {

bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// The regular-file test matters because folders usually carry the execute permission too.
bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::string SearchExecutablePath(const std::string& name, const std::string& pathList) {
  if (name.empty()) return "";
  size_t start = 0;
  // An empty entry means the current folder: "/a::/b" tries /a, "." and /b. The <= lets a trailing
  // colon, or an empty list, yield that entry as well.
  while (start <= pathList.size()) {
    size_t end = pathList.find(':', start);
    if (end == std::string::npos) end = pathList.size();
    std::string dir = pathList.substr(start, end - start);
    if (dir.empty()) dir = ".";
    const std::string candidate = dir + (dir.back() == '/' ? "" : "/") + name;
    if (IsExecutableFile(candidate)) return candidate;
    start = end + 1;
  }
  return "";
}

bool RunProgram(const HomePaths& home, const std::string& exe, const std::string& args) {
  CheckPathCharacters(exe);
  CheckPathCharacters(args);
  const PathParts parts = SplitPath(exe);
  // Joined without a separator, so the root has to end in a slash.
  std::string candidate = parts.folder.empty() ? home.root + exe : exe;
  if (!Exists(candidate)) {
    const char* path = std::getenv("PATH");
    const std::string found = SearchExecutablePath(parts.name, path ? path : "");
    if (!found.empty()) candidate = found;
  }
  if (!Exists(candidate)) {
    WriteLog("RunProgram: not found: " + exe);
    return false;
  }

  // The program starts in its own folder, so a relative name must not be
  // resolved from there.
  candidate = std::filesystem::absolute(candidate).string();
  const std::string folder = SplitPath(candidate).folder;
  const std::string workdir = folder.empty() ? home.root : folder;
  std::vector<std::string> argv;
  // `args` reach only an executable; a document is passed to xdg-open by its path alone.
  if (IsExecutableFile(candidate)) {
    argv.push_back(candidate);
    for (std::string& word : lw::SplitCommandLine(args)) argv.push_back(std::move(word));
  } else {
    // A document (or a folder): the desktop's handler for its type opens it.
    argv = {"xdg-open", candidate};
  }
  std::string error;
  if (lw::SpawnDetached(argv, workdir, &error) < 0) {
    WriteLog("RunProgram: cannot start " + argv.front() + ": " + error);
    return false;
  }
  return true;
}
