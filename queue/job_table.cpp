#include "queue/job_table.h"

#include <cctype>
#include <vector>

#include "base/utf_text.h"
#include "platform/database.h"

namespace {

constexpr std::size_t kReportColumnLength = 1024;  // VARCHAR(1024): characters, never more than bytes

long long ToNumber(const std::string& text) {
  try {
    return std::stoll(text);
  } catch (...) {
    return 0;  // NULL arrives as "": a column without a number counts as none
  }
}

// Ends the transaction on every path: a claim that failed half-way must not
// keep rows locked for the other hosts.
class Transaction {
 public:
  explicit Transaction(lw::Database& db) : db_(db) { db_.execute("START TRANSACTION"); }
  ~Transaction() {
    if (open_) {
      try {
        db_.execute("ROLLBACK");
      } catch (...) {
        // A destructor must not throw (it may run for a DatabaseError already
        // on its way), and a server that cannot take the ROLLBACK has lost the
        // connection, which ends the transaction there anyway.
      }
    }
  }
  void commit() {
    db_.execute("COMMIT");
    open_ = false;
  }

 private:
  lw::Database& db_;
  bool open_ = true;
};

}  // namespace

bool ValidJobTableName(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  for (const char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  return true;
}

std::string JobTableSchema(const std::string& table) {
  return "CREATE TABLE IF NOT EXISTS `" + table +
         "` (\n"
         "  id BIGINT NOT NULL AUTO_INCREMENT PRIMARY KEY,\n"
         "  cmd_file VARCHAR(1024) NULL,\n"
         "  steps MEDIUMTEXT NULL,\n"
         "  tokens MEDIUMTEXT NULL,\n"
         "  state ENUM('queued','running','done','failed') NOT NULL DEFAULT 'queued',\n"
         "  attempts INT NOT NULL DEFAULT 0,\n"
         "  owner VARCHAR(512) NULL,\n"
         "  lease_until DATETIME(3) NULL,\n"
         "  exit_status INT NULL,\n"
         "  result_tokens MEDIUMTEXT NULL,\n"
         "  error TEXT NULL,\n"
         "  report VARCHAR(1024) NULL,\n"
         "  created_at DATETIME(3) NOT NULL DEFAULT CURRENT_TIMESTAMP(3),\n"
         "  started_at DATETIME(3) NULL,\n"
         "  ended_at DATETIME(3) NULL,\n"
         "  KEY state_id (state, id),\n"
         "  KEY state_lease (state, lease_until)\n"
         ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4";
}

JobTable::JobTable(lw::Database& db, std::string table, std::string owner)
    : db_(db), table_("`" + table + "`"), owner_(quoted(owner)) {}

std::string JobTable::quoted(std::string_view text) const { return "'" + db_.escape(text) + "'"; }

std::string JobTable::mine(const QueuedJob& job) const {
  return " WHERE id=" + std::to_string(job.id) + " AND owner=" + owner_ +
         " AND attempts=" + std::to_string(job.attempt) + " AND state='running'";
}

void JobTable::create_if_missing() {
  db_.execute(JobTableSchema(table_.substr(1, table_.size() - 2)));
  db_.execute("ALTER TABLE " + table_ + " ADD COLUMN IF NOT EXISTS report VARCHAR(1024) NULL AFTER error");
  // Locks taken by a claim's scan are let go at once for rows it does not
  // take, so hosts claiming at the same moment do not wait on each other.
  db_.execute("SET SESSION TRANSACTION ISOLATION LEVEL READ COMMITTED");
}

std::optional<QueuedJob> JobTable::claim(int lease_seconds, int max_attempts) {
  const std::string lease = "NOW(3) + INTERVAL " + std::to_string(lease_seconds) + " SECOND";
  // Each round either takes a job or gives one up for good, so the loop ends.
  for (;;) {
    Transaction tx(db_);
    // Each look walks one index in its own order and stops at the first row
    // no other host holds, so a claim locks that one row and no more.
    const std::string columns = "SELECT id, cmd_file, steps, tokens, attempts FROM " + table_;
    lw::DbRows rows = db_.query(columns + " WHERE state='queued' ORDER BY id LIMIT 1 FOR UPDATE SKIP LOCKED");
    if (rows.rows.empty())
      rows = db_.query(columns +
                        " WHERE state='running' AND (lease_until IS NULL OR lease_until < NOW(3))"
                        " ORDER BY lease_until LIMIT 1"
                        " FOR UPDATE SKIP LOCKED");
    if (rows.rows.empty()) {
      tx.commit();
      return std::nullopt;
    }
    const std::vector<std::string>& row = rows.rows.front();
    QueuedJob job;
    job.id = ToNumber(row[0]);
    job.cmd_file = row[1];
    job.steps = row[2];
    job.tokens = row[3];
    const long long attempts = ToNumber(row[4]);
    const std::string where = " WHERE id=" + std::to_string(job.id);
    if (attempts >= max_attempts) {
      db_.execute("UPDATE " + table_ +
                   " SET state='failed', owner=NULL, lease_until=NULL, ended_at=NOW(3), error=" +
                   quoted("given up after " + std::to_string(attempts) +
                          " attempts: each host that took the job stopped before finishing it") +
                   where);
      tx.commit();
      continue;
    }
    db_.execute("UPDATE " + table_ + " SET state='running', attempts=attempts+1, owner=" + owner_ +
                 ", lease_until=" + lease +
                 ", started_at=NOW(3), ended_at=NULL, exit_status=NULL, result_tokens=NULL, error=NULL, report=NULL" + where);
    tx.commit();
    job.attempt = static_cast<int>(attempts) + 1;
    return job;
  }
}

bool JobTable::renew(const QueuedJob& job, int lease_seconds) {
  return db_.execute("UPDATE " + table_ + " SET lease_until=NOW(3) + INTERVAL " +
                      std::to_string(lease_seconds) + " SECOND" + mine(job)) == 1;
}

bool JobTable::finish(const QueuedJob& job, const JobOutcome& outcome) {
  const std::string state = outcome.exit_status == 0 ? "'done'" : "'failed'";
  const std::string error = outcome.error.empty() ? "NULL" : quoted(outcome.error);
  // As the run record writes a path: bytes that are not UTF-8 as \xhh, which
  // the utf8mb4 column takes.
  const std::string path = Utf8WithEscapedBytes(outcome.report);
  const std::string report = path.empty() || path.size() > kReportColumnLength ? "NULL" : quoted(path);
  return db_.execute("UPDATE " + table_ + " SET state=" + state +
                      ", exit_status=" + std::to_string(outcome.exit_status) +
                      ", result_tokens=" + quoted(outcome.result_tokens) + ", error=" + error + ", report=" + report +
                      ", lease_until=NULL, ended_at=NOW(3)" + mine(job)) == 1;
}

bool JobTable::give_back(const QueuedJob& job) {
  return db_.execute("UPDATE " + table_ +
                      " SET state='queued', owner=NULL, lease_until=NULL, started_at=NULL,"
                      " attempts=GREATEST(attempts-1, 0)" +
                      mine(job)) == 1;
}
