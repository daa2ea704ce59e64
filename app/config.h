#pragma once
// Reading config.ini into Settings, and finding the browser executable.
#include <string>
#include <vector>

#include "base/home_paths.h"
#include "base/ini_file.h"
#include "legacy/legacy_host.h"
#include "app/settings.h"

// Throws std::runtime_error with one of the two user-facing texts when no
// browser is configured or found, or the configured one does not exist.
std::string FindChromeExe(const IniFile& ini);
std::string DetectChromeExe();            // first existing standard location, or ""
const std::vector<std::string>& StandardChromeLocations();  // in the order tested
// %NAME% -> environment value; unknown names stay as written. The path is
// returned unchanged when the result would need more than 1040 characters
// (counting a terminating zero).
std::string ExpandEnvPath(const std::string& path);

// Reads every setting after ChromeExe in table order, with its side effects
// (the default profile folder chrome_profile of `home` created when
// missing, a missing [Browser] UserAgent written back). Copying SaveLog to
// the log is left to the caller. Throws std::runtime_error on a failed
// write-back; the settings not yet read keep their defaults.
void ReadSettings(IniFile& ini, Settings& s, const HomePaths& home);

// Names each key of the file that neither FindChromeExe nor ReadSettings
// read (a mistyped section or key) on standard error and in the log; its
// value is not used. Call after both.
void ReportUnknownSettings(const IniFile& ini);

// The settings the legacy commands are handed, taken from `s`.
DatabaseSettings DatabaseSettingsOf(const Settings& s);
ChatSettings ChatSettingsOf(const Settings& s);
