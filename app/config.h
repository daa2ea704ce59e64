#pragma once
// Reading config.ini into Settings, and finding the browser executable.
#include <string>

#include "app/ini_file.h"
#include "app/settings.h"

// Throws std::runtime_error with one of the two user-facing texts when no
// browser is configured or found, or the configured one does not exist.
std::string FindChromeExe(const TIniFile& ini);
std::string DetectChromeExe();            // first existing standard location, or ""
std::string ExpandEnvPath(const std::string& path);  // %NAME% -> environment value

// Reads every setting after ChromeExe in table order, with its side effects
// (profile folder created, missing UserAgent written back). Throws on a
// failed write-back.
void ReadSettings(TIniFile& ini, Settings& s);
