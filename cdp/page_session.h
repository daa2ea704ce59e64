#pragma once
// The page the host drives: the flat session attached to it and its target.
// Both empty while no session exists. Window thread writes; read everywhere.
#include <string>

struct PageSession {
  std::string session_id;
  std::string target_id;
};
