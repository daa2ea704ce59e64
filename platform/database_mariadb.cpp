// lw::Database over MariaDB Connector/C.
#include "platform/database.h"

#include <mysql.h>

#include <mutex>

namespace lw {
namespace {

// A dead server must not hold the window thread for ever; a long report
// query still has minutes.
constexpr unsigned kConnectTimeoutSec = 10;
constexpr unsigned kReadTimeoutSec = 300;
constexpr unsigned kWriteTimeoutSec = 60;

void InitLibraryOnce() {
  static std::once_flag once;
  std::call_once(once, [] { mysql_library_init(0, nullptr, nullptr); });
}

std::string ErrorText(MYSQL* conn) {
  const char* msg = mysql_error(conn);
  return msg && *msg ? msg : "unknown database error";
}

}  // namespace

struct Database::Impl {
  MYSQL* conn = nullptr;
  ~Impl() {
    if (conn) mysql_close(conn);
  }
};

Database::Database(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
Database::~Database() = default;

std::unique_ptr<Database> Database::connect(const std::string& host, int port,
                                            const std::string& database,
                                            const std::string& user,
                                            const std::string& password) {
  InitLibraryOnce();
  auto impl = std::make_unique<Impl>();
  impl->conn = mysql_init(nullptr);
  if (!impl->conn) throw DatabaseError("mysql_init failed: out of memory");
  mysql_optionsv(impl->conn, MYSQL_OPT_CONNECT_TIMEOUT, &kConnectTimeoutSec);
  mysql_optionsv(impl->conn, MYSQL_OPT_READ_TIMEOUT, &kReadTimeoutSec);
  mysql_optionsv(impl->conn, MYSQL_OPT_WRITE_TIMEOUT, &kWriteTimeoutSec);
  // Texts are UTF-8 throughout the host.
  mysql_optionsv(impl->conn, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  // The connection is never reopened behind the scripts' back: a lost
  // connection shows as errors in the log.
  my_bool no = 0;
  mysql_optionsv(impl->conn, MYSQL_OPT_RECONNECT, &no);
  if (!mysql_real_connect(impl->conn, host.c_str(), user.c_str(), password.c_str(),
                          database.empty() ? nullptr : database.c_str(),
                          static_cast<unsigned>(port), nullptr, 0)) {
    throw DatabaseError(ErrorText(impl->conn));
  }
  return std::unique_ptr<Database>(new Database(std::move(impl)));
}

bool Database::connected() const { return m_impl && m_impl->conn; }

void Database::execute(const std::string& sql) {
  MYSQL* conn = m_impl->conn;
  if (mysql_real_query(conn, sql.data(), sql.size()) != 0) throw DatabaseError(ErrorText(conn));
  // Statements such as SHOW or a parenthesised SELECT still send rows; they
  // must be read or the next statement finds the connection out of sync.
  if (mysql_field_count(conn) > 0) {
    MYSQL_RES* res = mysql_store_result(conn);
    if (!res) throw DatabaseError(ErrorText(conn));
    mysql_free_result(res);
  }
}

DbRows Database::query(const std::string& sql) {
  MYSQL* conn = m_impl->conn;
  if (mysql_real_query(conn, sql.data(), sql.size()) != 0) throw DatabaseError(ErrorText(conn));
  DbRows out;
  if (mysql_field_count(conn) == 0) return out;
  MYSQL_RES* res = mysql_store_result(conn);
  if (!res) throw DatabaseError(ErrorText(conn));
  std::unique_ptr<MYSQL_RES, decltype(&mysql_free_result)> guard(res, &mysql_free_result);
  unsigned ncols = mysql_num_fields(res);
  MYSQL_FIELD* fields = mysql_fetch_fields(res);
  out.columns.reserve(ncols);
  for (unsigned i = 0; i < ncols; ++i) out.columns.emplace_back(fields[i].name, fields[i].name_length);
  out.rows.reserve(mysql_num_rows(res));
  while (MYSQL_ROW row = mysql_fetch_row(res)) {
    unsigned long* lengths = mysql_fetch_lengths(res);
    std::vector<std::string> values(ncols);
    for (unsigned i = 0; i < ncols; ++i) {
      if (row[i]) values[i].assign(row[i], lengths[i]);
    }
    out.rows.push_back(std::move(values));
  }
  return out;
}

std::string Database::escape(std::string_view text) const {
  std::string out(text.size() * 2 + 1, '\0');
  unsigned long n = mysql_real_escape_string(m_impl->conn, out.data(), text.data(),
                                             static_cast<unsigned long>(text.size()));
  if (n == static_cast<unsigned long>(-1)) throw DatabaseError("value cannot be escaped for the connection");
  out.resize(n);
  return out;
}

}  // namespace lw
