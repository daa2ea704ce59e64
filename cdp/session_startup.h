#pragma once
#include <string>

#include "cdp/ws_connection.h"

// Launches the browser, connects, attaches to a page and starts the reader.
bool InitCDPOnce();
std::string FindPageTarget(const WsConnection& conn, int timeout_ms);
std::string AttachPageTarget(const WsConnection& conn, const std::string& targetId);
// The bridge script as JSON string content for Page.addScriptToEvaluateOnNewDocument:
// backslash and quote escaped, CR dropped, LF and tab as \n and \t.
std::string EscapeBridgeScriptForSource(const std::string& script);
