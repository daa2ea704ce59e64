#pragma once
// The one database connection of the host (MariaDB/MySQL). It is opened at
// construction and reopened only between statements, when the caller asks
// after the server went away; every call runs on the window thread. A query
// fetches its whole result at once (and reads any further result sets of a
// stored procedure), so a nested script can use the connection while an
// outer script still walks its rows.
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace lw {

// Carries the driver's own message; it never holds the password.
struct DatabaseError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A whole result: values as the server renders them as text, NULL as "".
struct DbRows {
  std::vector<std::string> columns;
  std::vector<std::vector<std::string>> rows;
};

// A database on another machine is reached over TLS, and the server must
// prove who it is: its certificate is checked against `ca_file` (empty: the
// system's trusted authorities) and must name the host connected to.
struct DatabaseTls {
  bool required = false;
  std::string ca_file;
};

class Database {
 public:
  // Opens a TCP connection (a host of "localhost" uses the server's local
  // socket). Throws DatabaseError with the driver's message on failure.
  static std::unique_ptr<Database> connect(const std::string& host, int port,
                                           const std::string& database,
                                           const std::string& user,
                                           const std::string& password,
                                           const DatabaseTls& tls = {});
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // True once opened; a connection lost later stays "connected" and its
  // statements fail with the driver's message until reopen_if_lost().
  bool connected() const;
  // Before a statement: when the server closed the connection or a statement
  // failed for a lost connection, opens it again (once per call) and answers
  // true. Never re-sends a statement. Throws DatabaseError when the server
  // cannot be reached; the next call tries again.
  bool reopen_if_lost();
  // Runs one statement; every result it produces is read and dropped.
  // Answers the rows the statement changed (0 for one that changes none).
  std::uint64_t execute(const std::string& sql);
  // Runs one statement and returns its first result whole (no columns for a
  // statement without one); further results are read and dropped.
  DbRows query(const std::string& sql);
  // False when the server's SQL mode has NO_BACKSLASH_ESCAPES.
  bool reads_backslash_escapes() const;
  // The server's own string escaping for the connection's character set and
  // SQL mode, for values placed between quotes.
  std::string escape(std::string_view text) const;

 private:
  struct Impl;
  explicit Database(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace lw
