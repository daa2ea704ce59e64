/*
 * Builds the folder paths as text only; no folder is created here.
 */
#include "base/home_paths.h"

HomePaths HomePaths::at(std::string home) {
  if (home.empty()) return {};
  if (home.back() != '/') home += '/';
  return {home, home + "log/", home + "log_chatgpt/", home + "include/", home + "format/", home + "out/"};
}
