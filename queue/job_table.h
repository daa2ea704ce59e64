#pragma once
// The table of jobs that any number of hosts, on any number of machines,
// take their work from. Each call is one short transaction on the caller's
// own connection. The server's clock decides every lease, so the hosts'
// clocks need not agree; a host that dies keeps its job only until its
// lease runs out.
#include <optional>
#include <string>
#include <string_view>

namespace lw {
class Database;
}

struct QueuedJob {
  long long id = 0;
  std::string cmd_file;  // a command file below the home, or ""
  std::string steps;     // or the steps themselves, in a command file's format
  std::string tokens;    // input tokens, in token.txt's format
  int attempt = 0;       // 1 the first time the job runs
};

struct JobOutcome {
  int exit_status = 0;
  std::string result_tokens;  // token.txt's format
  std::string error;          // the first failure, "place: message"; "" for none
};

// True for a name the table may have: letters, digits and '_' only, at most
// 64 characters, so it can never change what a statement does.
bool ValidJobTableName(std::string_view name);
// The CREATE TABLE IF NOT EXISTS statement (also the README's schema).
std::string JobTableSchema(const std::string& table);

class JobTable {
 public:
  // `table` must satisfy ValidJobTableName; `owner` names this host in the
  // table (host name, process id, home).
  JobTable(lw::Database& db, std::string table, std::string owner);

  // Creates the table when it is missing. Throws lw::DatabaseError.
  void create_if_missing();
  // Takes the oldest job that is queued, or running under a lease that ran
  // out (its host died), marking it running under this owner until
  // `lease_seconds` from now. A job whose leases ran out `max_attempts`
  // times is marked failed instead of being run again. nullopt when there
  // is no job to take. Throws lw::DatabaseError (nothing is then taken).
  std::optional<QueuedJob> claim(int lease_seconds, int max_attempts);
  // Extends this owner's lease; false when the job is no longer its own.
  bool renew(long long id, int lease_seconds);
  // Writes the outcome (state done for exit status 0, failed otherwise);
  // false when the job is no longer this owner's, and nothing is written.
  bool finish(long long id, const JobOutcome& outcome);
  // Puts the job back in the queue as if this attempt had not been made.
  bool give_back(long long id);

 private:
  std::string quoted(std::string_view text) const;
  std::string mine(long long id) const;  // WHERE clause for this owner's running job
  lw::Database& m_db;
  std::string m_table;  // already quoted with backticks
  std::string m_owner;  // already quoted as an SQL string
};
