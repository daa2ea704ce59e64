/*
 * Turns the text of config.ini into the Settings the host runs on, and settles which browser
 * executable to launch. FindChromeExe comes first, then ReadSettings, then ReportUnknownSettings,
 * which can only tell a mistyped key from a real one after the real ones have been asked for. The
 * small readers share one policy: a missing or empty value takes the default silently, an unusable
 * one takes it with a warning that names file and line. A browser that cannot be found is thrown
 * as an exception instead. DatabaseSettingsOf and ChatSettingsOf pick their parts out of the
 * finished result.
 */
#include "app/config.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <stdexcept>

#include "base/run_outcome.h"
#include "base/utf_text.h"

namespace {

// Counted in UTF-16 units with the terminating zero, so 1039 units of text still fit and 1040 do
// not.
constexpr std::size_t kExpandBufferLength = 1040;

// stat follows symbolic links, so a link to a regular file counts as a file; a folder of that name
// does not.
bool FileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool FolderExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole text is returned.
std::string FileNameOf(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

std::string PlaceOf(const IniFile& ini, std::size_t line) { return FileNameOf(ini.path()) + ":" + std::to_string(line); }

// A value that is no whole number reads as the key's default, as the
// profile functions always did; saying so keeps "Quit=1 ; comment" from
// silently leaving an unattended host running.
int ReadNumber(const IniFile& ini, const char* section, const char* key, int def) {
  // The empty default makes a missing key look like an empty value; both take `def` below without
  // a warning.
  const std::string text = ini.ReadString(section, key, "");
  if (!text.empty() && !IsIniInteger(text))
    lw::ReportWarning(PlaceOf(ini, ini.LineOf(section, key)), std::string("[") + section + "] " + key + ": '" + text +
                                                                  "' is not a number; " + std::to_string(def) + " used");
  return IniStrToInt(text, def);
}

// For values compared with fixed words or used as a path, where stray characters at the ends would
// spoil the match.
std::string ReadTrimmed(const IniFile& ini, const char* section, const char* key) {
  return std::string(TrimControl(ini.ReadString(section, key, "")));
}

// An unknown answer is read as the safe one, and said: a typo must not
// quietly turn "accept" into "dismiss" on an unattended host.
bool ReadDialogs(const IniFile& ini) {
  const std::string text = ReadTrimmed(ini, "Browser", "Dialogs");
  const std::string lower = AsciiLower(text);
  if (!lower.empty() && lower != "accept" && lower != "dismiss")
    lw::ReportWarning(PlaceOf(ini, ini.LineOf("Browser", "Dialogs")),
                      "[Browser] Dialogs=" + text + " is neither accept nor dismiss; dismiss is used");
  // Empty and unknown answers both end up false, which means dismiss.
  return lower == "accept";
}

// Which of `choices` the value names, without regard to case; an empty
// value is the first (the default). An unknown answer keeps the default,
// and is said.
std::size_t ReadChoice(const IniFile& ini, const char* section, const char* key,
                       std::initializer_list<const char*> choices) {
  // The warning quotes the text as the user typed it; only the lowercased copy is compared, so
  // `choices` must be given in lower case.
  const std::string text = ReadTrimmed(ini, section, key);
  const std::string lower = AsciiLower(text);
  std::string named;
  std::size_t index = 0;
  // `index` counts the choices already passed over while `named` collects them for the warning.
  // With replace, queue, refuse and the value "Queue", the first pass raises index to 1 and the
  // second returns 1.
  for (const char* choice : choices) {
    if (lower == choice) return index;
    named += (index++ == 0 ? "" : ", ") + std::string(choice);
  }
  if (!lower.empty())
    lw::ReportWarning(PlaceOf(ini, ini.LineOf(section, key)), std::string("[") + section + "] " + key + "=" + text +
                                                                  " is none of " + named + "; " + *choices.begin() +
                                                                  " is used");
  return 0;
}

// The choices in the order of the enumerations.
WhenBusy ReadWhenBusy(const IniFile& ini) {
  // The cast takes the position in the list as the enumerator's value, so reordering either the
  // list or the enumeration alone would silently change what a setting means.
  return static_cast<WhenBusy>(ReadChoice(ini, "HTTPServer", "WhenBusy", {"replace", "queue", "refuse"}));
}

EvidenceMode ReadEvidence(const IniFile& ini) {
  return static_cast<EvidenceMode>(ReadChoice(ini, "Report", "Evidence", {"failures", "steps", "off"}));
}

// A negative count of days is no limit anyone means: the default holds.
int ReadKeepDays(const IniFile& ini) {
  constexpr int kDefault = 30;
  const int days = ReadNumber(ini, "Log", "KeepDays", kDefault);
  // Zero passes as a valid count. Text that is no number has already been warned about and arrives
  // here as 30, so it is not reported twice.
  if (days >= 0) return days;
  lw::ReportWarning(PlaceOf(ini, ini.LineOf("Log", "KeepDays")),
                    "[Log] KeepDays: '" + ReadTrimmed(ini, "Log", "KeepDays") + "' is negative; " +
                        std::to_string(kDefault) + " used");
  return kDefault;
}

}  // namespace

// Built on the first call and kept until the process ends, so callers may hold the reference. The
// order is the preference: with several browsers installed the earliest entry wins.
const std::vector<std::string>& StandardChromeLocations() {
  static const std::vector<std::string> locations = {
      "/usr/bin/chromium",          "/usr/bin/chromium-browser", "/usr/bin/google-chrome-stable",
      "/usr/bin/google-chrome",     "/opt/google/chrome/chrome", "/snap/bin/chromium",
  };
  return locations;
}

std::string DetectChromeExe() {
  for (const std::string& path : StandardChromeLocations())
    if (FileExists(path)) return path;
  return "";
}

// Scans once from left to right, and inserted values are not expanded again. With HOME=/root and
// NOPE unset, "%NOPE%HOME%/x" first copies "%NOPE", then takes the second '%' as the start of
// %HOME%, giving "%NOPE/root/x".
std::string ExpandEnvPath(const std::string& path) {
  std::string out;
  std::size_t i = 0;
  while (i < path.size()) {
    const std::size_t open = path.find('%', i);
    if (open == std::string::npos) {
      out.append(path, i, std::string::npos);
      break;
    }
    out.append(path, i, open - i);
    const std::size_t close = path.find('%', open + 1);
    // A lone '%' with no partner is ordinary text, and the rest is copied as it stands.
    if (close == std::string::npos) {
      out.append(path, open, std::string::npos);
      break;
    }
    const std::string name = path.substr(open + 1, close - open - 1);
    // "%%" has no name to look up and is treated like an unknown one. A variable that is set but
    // empty is known, so its reference disappears.
    const char* value = name.empty() ? nullptr : std::getenv(name.c_str());
    if (value) {
      out += value;
      i = close + 1;
    } else {
      // An unknown name is kept, and its closing '%' may open the next one.
      out.append(path, open, close - open);
      // Still moves forward, since close lies beyond open, so the loop ends even when no name is
      // known.
      i = close;
    }
  }
  // All or nothing: a result that is too long is dropped whole rather than cut, as a cut path
  // could name another file.
  if (Utf16Length(out) + 1 > kExpandBufferLength) return path;
  return out;
}

// Detection runs only when ChromeExe is empty. A configured path that does not exist throws
// instead of falling back, so the host does not start a browser the user did not choose.
std::string FindChromeExe(const IniFile& ini) {
  const std::string configured = ReadTrimmed(ini, "Browser", "ChromeExe");
  if (configured.empty()) {
    std::string detected = DetectChromeExe();
    if (detected.empty())
      throw std::runtime_error(
          "Google Chrome が見つかりませんでした。\n\nChrome をインストールするか、config.ini の "
          "[Browser] ChromeExe に chrome.exe のパスを指定してください。");
    return detected;
  }
  std::string expanded = ExpandEnvPath(configured);
  if (!FileExists(expanded))
    throw std::runtime_error("ChromeExe に指定されたファイルが存在しません。\n\n" + expanded +
                             "\n\nconfig.ini の [Browser] ChromeExe を確認してください。");
  return expanded;
}

void ReadSettings(IniFile& ini, Settings& s, const HomePaths& home) {
  // The default folder is appended directly to home.root, which must therefore end in a slash. The
  // chosen default stays in memory and is not written to config.ini.
  s.ProfileDir = ini.ReadString("Browser", "ProfileDir", "");
  if (s.ProfileDir.empty()) {
    s.ProfileDir = home.root + "chrome_profile";
    // Like the other home folders, one that cannot be made is passed over;
    // the browser launch then reports the profile it cannot use.
    if (!FolderExists(s.ProfileDir)) ::mkdir(s.ProfileDir.c_str(), 0755);
  }
  s.Port = ReadNumber(ini, "Browser", "Port", 9222);
  s.Timeout = ReadNumber(ini, "Browser", "Timeout", 0);
  s.DefaultSleep = ReadNumber(ini, "Browser", "DefaultSleep", 0);
  s.SaveLog = ReadNumber(ini, "Browser", "SaveLog", 0);
  s.Quit = ReadNumber(ini, "Browser", "Quit", 0);
  s.ExtraArgs = ini.ReadString("Browser", "ExtraArgs", "");
  s.Headless = ini.ReadString("Browser", "Headless", "");
  // Counts the tries after the first one: 2 allows three starts in all.
  s.StartRetries = ReadNumber(ini, "Browser", "StartRetries", 2);
  s.Relaunch = ReadNumber(ini, "Browser", "Relaunch", 1);
  s.RelaunchLimit = ReadNumber(ini, "Browser", "RelaunchLimit", 3);
  s.AttachExisting = ReadNumber(ini, "Browser", "AttachExisting", 0);
  // The step runner takes this as milliseconds, so the default is five minutes.
  s.LoadLimit = ReadNumber(ini, "Browser", "LoadLimit", 300000);
  s.AcceptDialogs = ReadDialogs(ini);

  s.HttpBindings = ini.ReadString("HTTPServer", "Bindings", "127.0.0.1");
  // The endpoint's port is a 16-bit number; larger values wrap as they did
  // when stored into the server's binding.
  s.HttpPort = static_cast<std::uint16_t>(ReadNumber(ini, "HTTPServer", "Port", 8765));
  s.HttpToken = ini.ReadString("HTTPServer", "Token", "");
  s.HttpWhenBusy = ReadWhenBusy(ini);

  s.UserAgent = ini.ReadString("Browser", "UserAgent", "");
  // Tests for the key and not for its value, so a line the user left blank is not written again.
  if (!ini.ValueExists("Browser", "UserAgent")) ini.WriteString("Browser", "UserAgent", s.UserAgent);
  s.LoadEndJS = ini.ReadString("Browser", "LoadEndJS", "");

  s.DbHostName = ini.ReadString("database", "HostName", "");
  s.DbDatabase = ini.ReadString("database", "Database", "");
  s.DbUserName = ini.ReadString("database", "UserName", "");
  s.DbPassword = ini.ReadString("database", "Password", "");
  s.DbPort = ReadNumber(ini, "database", "Port", 3306);
  s.DbRawTokens = ReadNumber(ini, "database", "RawTokens", 0);
  s.DbSsl = ReadNumber(ini, "database", "SSL", 0);
  s.DbCAFile = ini.ReadString("database", "CAFile", "");

  s.ChatApiKey = ini.ReadString("ChatGPT", "apiKey", "");
  s.ChatModel = ini.ReadString("ChatGPT", "model", "");
  s.ChatHost = ini.ReadString("ChatGPT", "Host", "api.openai.com");
  s.ChatCAFile = ini.ReadString("ChatGPT", "CAFile", "");

  s.QueueTable = ini.ReadString("Queue", "Table", "lw_jobs");
  s.QueueLeaseSeconds = ReadNumber(ini, "Queue", "LeaseSeconds", 60);
  s.QueueMaxAttempts = ReadNumber(ini, "Queue", "MaxAttempts", 3);
  s.QueuePollMs = ReadNumber(ini, "Queue", "PollInterval", 2000);
  s.QueueIdleExit = ReadNumber(ini, "Queue", "IdleExit", 0);
  s.QueueIsolation = AsciiLower(ini.ReadString("Queue", "Isolation", ""));
  // A missing and a blank value both become the explicit word, so later code need not handle an
  // empty one.
  if (s.QueueIsolation.empty()) s.QueueIsolation = "context";

  s.AllowedOrigins = ini.ReadString("Bridge", "AllowedOrigins", "");
  s.TypedText = ReadNumber(ini, "Log", "TypedText", 0);
  s.LogKeepDays = ReadKeepDays(ini);
  s.Evidence = ReadEvidence(ini);

  s.Width = ReadNumber(ini, "Position", "Width", 530);
  s.Height = ReadNumber(ini, "Position", "Height", 170);
  s.Top = ReadNumber(ini, "Position", "Top", 0);
  s.Left = ReadNumber(ini, "Position", "Left", 0);
  // A stored 0 and the default 0 look the same in Top and Left, so this flag records whether a
  // position was really given. One key alone is not enough.
  s.HasTopLeft = ini.ValueExists("Position", "Top") && ini.ValueExists("Position", "Left");
}

// A setting added later must be read from `ini` before this runs, or its correct key would be
// reported as unknown.
void ReportUnknownSettings(const IniFile& ini) {
  for (const IniKeyLine& entry : ini.KeysNotAskedFor())
    lw::ReportWarning(PlaceOf(ini, entry.line),
                      "unknown setting " + (entry.section.empty() ? entry.key + " (before any [section])"
                                                                  : "[" + entry.section + "] " + entry.key));
}

// Filled by position, so the order must follow the fields of DatabaseSettings; two swapped strings
// would still compile. Only 1 turns a switch on: SSL=2 is a valid number, draws no warning and
// yields false.
DatabaseSettings DatabaseSettingsOf(const Settings& s) {
  return {s.DbHostName, s.DbPort, s.DbDatabase, s.DbUserName, s.DbPassword, s.DbSsl == 1, s.DbCAFile, s.DbRawTokens == 1};
}

// Also filled by position, and with four strings in a row the compiler cannot notice a wrong
// order.
ChatSettings ChatSettingsOf(const Settings& s) { return {s.ChatApiKey, s.ChatModel, s.ChatHost, s.ChatCAFile}; }
