// lw::Database over MariaDB Connector/C.
#include "platform/database.h"
#include "platform/mariadb_library.h"

#include <mysql.h>
#include <mysqld_error.h>
#include <poll.h>

#include <mutex>

namespace lw {
namespace {

// A dead server must not hold the window thread for ever; a long report
// query still has minutes.
constexpr unsigned kConnectTimeoutSec = 10;
constexpr unsigned kReadTimeoutSec = 300;
constexpr unsigned kWriteTimeoutSec = 60;
// ER_CLIENT_INTERACTION_TIMEOUT of newer servers, absent from older headers.
constexpr unsigned kClientInteractionTimeout = 4031;

// The client library's state belongs to the process: initialised once, by
// whichever thread connects first.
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
  bool lost = false;  // a statement failed because the connection was gone
  std::string host, database, user, password;
  int port = 0;
  DatabaseTls tls;
  ~Impl() { close(); }

  void close() {
    if (conn) mysql_close(conn);
    conn = nullptr;
  }

  void open() {
    std::string why;
    if (!MariaDbLoaded(why)) throw DatabaseError(why);
    conn = mysql_init(nullptr);
    if (!conn) throw DatabaseError("mysql_init failed: out of memory");
    mysql_optionsv(conn, MYSQL_OPT_CONNECT_TIMEOUT, &kConnectTimeoutSec);
    mysql_optionsv(conn, MYSQL_OPT_READ_TIMEOUT, &kReadTimeoutSec);
    mysql_optionsv(conn, MYSQL_OPT_WRITE_TIMEOUT, &kWriteTimeoutSec);
    // Texts are UTF-8 throughout the host.
    mysql_optionsv(conn, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    // The driver's own reconnect would re-send a statement that may already
    // have run; reopening is decided here, between statements.
    my_bool no = 0;
    mysql_optionsv(conn, MYSQL_OPT_RECONNECT, &no);
    if (tls.required) require_verified_tls();
    // Stored procedures answer with several result sets.
    if (!mysql_real_connect(conn, host.c_str(), user.c_str(), password.c_str(),
                            database.empty() ? nullptr : database.c_str(), static_cast<unsigned>(port), nullptr,
                            CLIENT_MULTI_RESULTS)) {
      DatabaseError error(ErrorText(conn));
      close();
      throw error;
    }
    lost = false;
  }

  // Without both options the driver would fall back to plain text, or
  // accept any certificate, when the server or a man in the middle says so.
  void require_verified_tls() {
    my_bool yes = 1;
    mysql_optionsv(conn, MYSQL_OPT_SSL_ENFORCE, &yes);
    mysql_optionsv(conn, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &yes);
    if (!tls.ca_file.empty()) mysql_optionsv(conn, MYSQL_OPT_SSL_CA, tls.ca_file.c_str());
  }

  // Nothing arrives unasked on an idle connection: a readable or hung-up
  // socket means the server closed it (restart, KILL, idle time-out).
  bool peer_closed() const {
    pollfd p{};
    p.fd = static_cast<int>(mysql_get_socket(conn));
    p.events = POLLIN | POLLRDHUP;
    return p.fd >= 0 && ::poll(&p, 1, 0) > 0;
  }

  [[noreturn]] void fail() {
    const unsigned code = mysql_errno(conn);
    // Client-side errors (2000-2999) and a killed or timed-out session leave
    // the connection unusable.
    if ((code >= 2000 && code < 3000) || code == ER_CONNECTION_KILLED || code == kClientInteractionTimeout)
      lost = true;
    throw DatabaseError(ErrorText(conn));
  }

  void run(const std::string& sql) {
    if (mysql_real_query(conn, sql.data(), sql.size()) != 0) fail();
  }

  // Reads every result set still pending after the first, so the next
  // statement does not find the connection out of sync.
  void drain() {
    while (mysql_more_results(conn)) {
      if (mysql_next_result(conn) > 0) fail();
      if (MYSQL_RES* res = mysql_store_result(conn)) mysql_free_result(res);
      else if (mysql_field_count(conn) > 0) fail();
    }
  }
};

Database::Database(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Database::~Database() = default;

std::unique_ptr<Database> Database::connect(const std::string& host, int port,
                                            const std::string& database,
                                            const std::string& user,
                                            const std::string& password,
                                            const DatabaseTls& tls) {
  InitLibraryOnce();
  auto impl = std::make_unique<Impl>();
  impl->host = host;
  impl->port = port;
  impl->database = database;
  impl->user = user;
  impl->password = password;
  impl->tls = tls;
  impl->open();
  return std::unique_ptr<Database>(new Database(std::move(impl)));
}

bool Database::connected() const { return impl_ && (impl_->conn || impl_->lost); }

bool Database::reopen_if_lost() {
  Impl& db = *impl_;
  if (db.conn && !db.lost && !db.peer_closed()) return false;
  db.close();
  db.lost = true;  // stays set until an open succeeds
  db.open();
  return true;
}

std::uint64_t Database::execute(const std::string& sql) {
  if (!impl_->conn) throw DatabaseError("the connection to the server is closed");
  MYSQL* conn = impl_->conn;
  impl_->run(sql);
  my_ulonglong changed = mysql_affected_rows(conn);
  // Statements such as SHOW or a parenthesised SELECT still send rows; they
  // must be read or the next statement finds the connection out of sync.
  if (mysql_field_count(conn) > 0) {
    MYSQL_RES* res = mysql_store_result(conn);
    if (!res) impl_->fail();
    mysql_free_result(res);
    changed = 0;
  }
  impl_->drain();
  return changed == static_cast<my_ulonglong>(-1) ? 0 : changed;
}

DbRows Database::query(const std::string& sql) {
  if (!impl_->conn) throw DatabaseError("the connection to the server is closed");
  MYSQL* conn = impl_->conn;
  impl_->run(sql);
  DbRows out;
  if (mysql_field_count(conn) == 0) {
    impl_->drain();
    return out;
  }
  MYSQL_RES* res = mysql_store_result(conn);
  if (!res) impl_->fail();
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
  guard.reset();
  impl_->drain();
  return out;
}

bool Database::reads_backslash_escapes() const {
  return !impl_->conn || !(impl_->conn->server_status & SERVER_STATUS_NO_BACKSLASH_ESCAPES);
}

std::string Database::escape(std::string_view text) const {
  if (!impl_->conn) throw DatabaseError("the connection to the server is closed");
  std::string out(text.size() * 2 + 1, '\0');
  unsigned long n = mysql_real_escape_string(impl_->conn, out.data(), text.data(),
                                             static_cast<unsigned long>(text.size()));
  if (n == static_cast<unsigned long>(-1)) throw DatabaseError("value cannot be escaped for the connection");
  out.resize(n);
  return out;
}

}  // namespace lw
