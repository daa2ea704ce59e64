#pragma once
// DownloadFile of the bridge: fetches a URL into a file. Blocks the window
// thread for the transfer; the outcome goes to the log only, except a
// target outside out/, which throws OutputPathRefused.
#include <string>

void DownloadFile(const std::string& url, const std::string& path);
