#pragma once
// SQL scripts on the host's database connection: statements separated by a
// fixed comment line, each passed through the template step, queries whose
// result columns drive the host (tokens, memo, chat call, stop marks).
// Window thread only.
#include <string>
#include <vector>

#include "legacy/legacy_host.h"

// One statement of a script: the text between two separator lines (the
// comment line of dashes or the line of hashes), and the line where its
// first non-blank character stands, for messages.
struct SqlStatementText {
  std::string text;
  int line = 1;
};
std::vector<SqlStatementText> SplitSqlScript(const std::string& script);

// Opens host.database from its [database] settings when HostName is set;
// throws lw::DatabaseError with the driver's message when that fails.
void OpenDatabase(const LegacyHost& host);

struct SqlOutcome {
  bool ok = true;
  std::string error;  // the driver's message when a statement failed
};

// Runs a script; never throws. Without [database] HostName it does nothing;
// a connection that could not be opened before is tried again first. A
// failure ends the script, is logged and reported with `source` (the script
// file as a person names it, "" when there is none) and the statement's line.
SqlOutcome ExecuteSQL(const LegacyHost& host, const std::string& script, const std::string& source = "");

// The template step for a statement: "%" survives it, a full-width percent
// sign becomes "%", and tag values are escaped for the server unless
// [database] RawTokens is 1.
std::string ExpandSqlTemplate(const LegacyHost& host, const std::string& statement);
