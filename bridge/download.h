#pragma once
// DownloadFile of the bridge: fetches a URL into a file. Blocks the window
// thread for the transfer; the outcome goes to the log only, except a
// target outside out/, which throws OutputPathRefused.
#include <string>

#include "base/home_paths.h"

void DownloadFile(const HomePaths& home, const std::string& url, const std::string& path);
