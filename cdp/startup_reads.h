#pragma once
// What start-up reads itself, before the reader runs.
#include <string>

#include "cdp/cdp_connection.h"

// First received message holding "\"id\":".
std::string SendAndReadReply(const CdpConnection& conn, const std::string& request);
// Target id of the first page target (or the first whose url contains
// `filter`). Throws "getTargets: JSON parse error" / "getTargets: targetInfos missing".
std::string FirstPageTarget(const std::string& response, const std::string& filter);
