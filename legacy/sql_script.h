#pragma once
// SQL scripts on the host's database connection: statements separated by a
// fixed comment line, each passed through the template step, queries whose
// result columns drive the host (tokens, memo, chat call, stop marks).
// Window thread only.
#include <string>

// Opens Form1->SQLConnection from the [database] settings when HostName is
// set; throws lw::DatabaseError with the driver's message otherwise.
void OpenDatabaseFromSettings();

// Runs a script; never throws. Does nothing without an open connection.
void ExecuteSQL(const std::string& script);

// The template step for a statement: "%" survives it, a full-width percent
// sign becomes "%", and tag values are escaped for the server unless
// [database] RawTokens is 1.
std::string ExpandSqlTemplate(const std::string& statement);
