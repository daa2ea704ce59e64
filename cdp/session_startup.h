#pragma once
#include <string>

#include "cdp/ws_connection.h"

// Launches the browser, connects, attaches to a page and starts the reader.
bool InitCDPOnce();
std::string FindPageTarget(const WsConnection& conn, int timeout_ms);
std::string AttachPageTarget(const WsConnection& conn, const std::string& targetId);
