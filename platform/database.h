#pragma once
// The one database connection of the host (MariaDB/MySQL). It is opened once
// and never reopened; every call runs on the window thread. A query fetches
// its whole result at once, so a nested script can use the connection while
// an outer script still walks its rows.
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

class Database {
 public:
  // Opens a TCP connection (a host of "localhost" uses the server's local
  // socket). Throws DatabaseError with the driver's message on failure.
  static std::unique_ptr<Database> connect(const std::string& host, int port,
                                           const std::string& database,
                                           const std::string& user,
                                           const std::string& password);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // True once opened; a connection lost later stays "connected" and its
  // statements fail with the driver's message.
  bool connected() const;
  // Runs one statement; a result it produces is read and dropped.
  void execute(const std::string& sql);
  // Runs one statement and returns its whole result (no columns for a
  // statement without one).
  DbRows query(const std::string& sql);
  // The server's own string escaping for the connection's character set and
  // SQL mode, for values placed between quotes.
  std::string escape(std::string_view text) const;

 private:
  struct Impl;
  explicit Database(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> m_impl;
};

}  // namespace lw
