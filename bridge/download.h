#pragma once
// DownloadFile of the bridge: fetches a URL into a file. Blocks the window
// thread for the transfer; the outcome goes to the log only.
#include <string>

void DownloadFile(const std::string& url, const std::string& path);
