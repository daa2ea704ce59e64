/*
 * Holds the single definitions behind the extern declarations in the header.
 */
#include "app/globals.h"

std::string g_ExeDir;
std::string g_LogDir;
std::string g_ChatLogDir;
std::string g_IncludeDir;
std::string g_FormatDir;

std::string g_BrowserWsUrl;
int g_ChromePid = 0;
