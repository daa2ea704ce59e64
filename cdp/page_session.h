#pragma once
// The page the host drives: the flat session attached to it and its target.
// Both empty while no session exists. Window thread writes; read everywhere.
#include <string>

struct PageSession {
  std::string session_id;
  std::string target_id;
};

// Forwarders to the session of the process's one CDP client
// (cdp/cdp_client.h), kept while callers move over to it.
extern std::string& StrGSession1;  // page session id; empty = no CDP session
extern std::string& g_TargetId;    // target id of the driven page
