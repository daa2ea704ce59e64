#pragma once
// Process-wide paths and browser identity. Created empty at process start,
// written on the window thread (construction and session start-up), read
// everywhere afterwards.
#include <string>

#include "cdp/page_session.h"

extern std::string g_ExeDir;      // home folder, always ending in '/'
extern std::string g_LogDir;      // g_ExeDir + "log/"
extern std::string g_ChatLogDir;  // g_ExeDir + "log_chatgpt/"
extern std::string g_IncludeDir;  // g_ExeDir + "include/"
extern std::string g_FormatDir;   // g_ExeDir + "format/"

extern std::string g_BrowserWsUrl;  // browser-level WebSocket URL
extern int g_ChromePid;             // pid of the launched browser, 0 if none
