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
  std::string report;         // the job's report.html; "" when none was written
};

// True for a name the table may have: letters, digits and '_' only, at most
// 64 characters, so it can never change what a statement does.
bool ValidJobTableName(std::string_view name);
// The CREATE TABLE IF NOT EXISTS statement (also the README's schema).
std::string JobTableSchema(const std::string& table);

class JobTable {
 public:
  // `table` must satisfy ValidJobTableName; `owner` names this host in the
  // table and must be unique among all hosts that share it.
  JobTable(lw::Database& db, std::string table, std::string owner);

  // Creates the table when it is missing, and adds the columns a table
  // made by an earlier version lacks. Throws lw::DatabaseError.
  void create_if_missing();
  // Takes the oldest job that is queued, or running under a lease that ran
  // out or was never set (its host died, or someone set the row running by
  // hand), marking it running under this owner until
  // `lease_seconds` from now. A job whose leases ran out `max_attempts`
  // times is marked failed instead of being run again. nullopt when there
  // is no job to take. Throws lw::DatabaseError (nothing is then taken).
  std::optional<QueuedJob> claim(int lease_seconds, int max_attempts);
  // The writes below touch the row only while it names this owner and the
  // job's attempt: a host that stalled, or a twin that goes by the same
  // name, never writes over a later attempt. They do not look at the lease:
  // while the row still names this attempt, no other host has taken it.
  // Each answers false when the job is no longer this attempt's (nothing is
  // then written) and throws lw::DatabaseError when the server cannot say.
  //
  // Extends the lease to `lease_seconds` from now.
  bool renew(const QueuedJob& job, int lease_seconds);
  // Writes the outcome (state done for exit status 0, failed otherwise). A
  // report path the column cannot hold (over 1024 characters) is left NULL
  // rather than keep the outcome from being written.
  bool finish(const QueuedJob& job, const JobOutcome& outcome);
  // Puts the job back in the queue as if this attempt had not been made.
  bool give_back(const QueuedJob& job);

 private:
  std::string quoted(std::string_view text) const;
  std::string mine(const QueuedJob& job) const;  // WHERE clause for this attempt's running row
  lw::Database& db_;
  std::string table_;  // already quoted with backticks
  std::string owner_;  // already quoted as an SQL string
};
