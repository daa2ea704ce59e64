#pragma once
#include <map>
#include <string>

#include "cdp/ws_connection.h"

// Launches the browser, connects, attaches to a page and starts the reader:
// a new browser process, connection and page session, watched for their
// loss. Runs again after a loss has dropped the old session. On failure
// `failure` (when given) gets one English sentence saying why, and a browser
// this call started is stopped, so a retry starts afresh.
bool StartCdpSession(std::string* failure = nullptr);
std::string FindPageTarget(const WsConnection& conn, int timeout_ms);
// A new tab of the host's own (for a browser it did not start); its target id.
std::string CreatePageTarget(const WsConnection& conn);
std::string AttachPageTarget(const WsConnection& conn, const std::string& targetId);
// Start-up only (before the reader thread): reads until every id of
// `pending` (id -> method, for the error text) has its reply, handing every
// message read to the dispatcher. Throws when one is refused, or when the
// connection ends or `timeout_ms` passes first.
void AwaitSetupReplies(const WsConnection& conn, std::map<int, std::string> pending, int timeout_ms);
// The bridge script as JSON string content for Page.addScriptToEvaluateOnNewDocument:
// backslash and quote escaped, CR dropped, LF and tab as \n and \t.
std::string EscapeBridgeScriptForSource(const std::string& script);
