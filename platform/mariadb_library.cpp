// MariaDB Connector/C is loaded when the first connection is made, not at
// start: it brings OpenSSL along, and mapping the two costs every host about
// 2 MB while most runs never open a database. The functions below carry the
// library's own names, so database_mariadb.cpp calls them as it would the
// linked library; each forwards to the loaded one. Nothing links libmariadb,
// so these are the only definitions of the names.
#include "platform/mariadb_library.h"

#include <dlfcn.h>
#include <mysql.h>

#include <cstdarg>

namespace {

// Resolves a fixed set of C API entry points from a shared library at run time and re-exports them
// under their original names. The first call to Api() from any thread runs Load(), which opens the
// library and fills this table through Bind(); the finished table is then constant and shared by
// the whole process. MariaDbLoaded() reports the outcome, and the extern "C" functions pass their
// arguments through the table's pointers. Only mysql_server_init and mysql_init test `loaded`, so
// a successful mysql_init has to come before the others.
struct MariaDbApi {
  // True only when every pointer below was found. Test this, not a single pointer, because a
  // partly filled table has some that are set.
  bool loaded = false;
  // The reason while `loaded` is false; stays empty after a successful load.
  std::string error;
  int (*server_init)(int, char**, char**) = nullptr;
  MYSQL* (*init)(MYSQL*) = nullptr;
  int (*optionsv)(MYSQL*, enum mysql_option, ...) = nullptr;
  MYSQL* (*real_connect)(MYSQL*, const char*, const char*, const char*, const char*, unsigned int, const char*,
                         unsigned long) = nullptr;
  void (*close)(MYSQL*) = nullptr;
  const char* (*error_text)(MYSQL*) = nullptr;
  unsigned int (*error_number)(MYSQL*) = nullptr;
  my_socket (*get_socket)(MYSQL*) = nullptr;
  int (*real_query)(MYSQL*, const char*, unsigned long) = nullptr;
  my_bool (*more_results)(MYSQL*) = nullptr;
  int (*next_result)(MYSQL*) = nullptr;
  MYSQL_RES* (*store_result)(MYSQL*) = nullptr;
  void (*free_result)(MYSQL_RES*) = nullptr;
  unsigned int (*field_count)(MYSQL*) = nullptr;
  my_ulonglong (*affected_rows)(MYSQL*) = nullptr;
  unsigned int (*num_fields)(MYSQL_RES*) = nullptr;
  my_ulonglong (*num_rows)(MYSQL_RES*) = nullptr;
  MYSQL_FIELD* (*fetch_fields)(MYSQL_RES*) = nullptr;
  MYSQL_ROW (*fetch_row)(MYSQL_RES*) = nullptr;
  unsigned long* (*fetch_lengths)(MYSQL_RES*) = nullptr;
  unsigned long (*real_escape_string)(MYSQL*, char*, const char*, unsigned long) = nullptr;
};

// F is deduced from the table field, so the cast follows that field's declared type. Nothing
// compares it with the library's real signature: a wrong declaration still binds and goes wrong
// only when called. `error` is written only on failure.
template <typename F>
bool Bind(void* lib, const char* name, F& fn, std::string& error) {
  // Looking the name up through `lib` matters, since this program defines functions of the same
  // names; a global lookup could return the forwarder, which would then call itself.
  fn = reinterpret_cast<F>(::dlsym(lib, name));
  if (!fn) error = std::string("libmariadb.so.3 lacks ") + name;
  return fn != nullptr;
}

MariaDbApi Load() {
  MariaDbApi api;
  // RTLD_NOW makes unresolved symbols fail here, where the reason can be reported, instead of at a
  // later call. The handle is never closed, so the pointers stay valid.
  void* lib = ::dlopen("libmariadb.so.3", RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    api.error = ::dlerror();
    return api;
  }
  std::string& e = api.error;
  // The && chain stops at the first missing name. If mysql_close were absent, the four pointers
  // before it would be set, `close` and all later ones null, and the error "libmariadb.so.3 lacks
  // mysql_close".
  api.loaded = Bind(lib, "mysql_server_init", api.server_init, e) && Bind(lib, "mysql_init", api.init, e) &&
               Bind(lib, "mysql_optionsv", api.optionsv, e) && Bind(lib, "mysql_real_connect", api.real_connect, e) &&
               Bind(lib, "mysql_close", api.close, e) && Bind(lib, "mysql_error", api.error_text, e) &&
               Bind(lib, "mysql_errno", api.error_number, e) && Bind(lib, "mysql_get_socket", api.get_socket, e) &&
               Bind(lib, "mysql_real_query", api.real_query, e) && Bind(lib, "mysql_more_results", api.more_results, e) &&
               Bind(lib, "mysql_next_result", api.next_result, e) &&
               Bind(lib, "mysql_store_result", api.store_result, e) &&
               Bind(lib, "mysql_free_result", api.free_result, e) && Bind(lib, "mysql_field_count", api.field_count, e) &&
               Bind(lib, "mysql_affected_rows", api.affected_rows, e) &&
               Bind(lib, "mysql_num_fields", api.num_fields, e) && Bind(lib, "mysql_num_rows", api.num_rows, e) &&
               Bind(lib, "mysql_fetch_fields", api.fetch_fields, e) && Bind(lib, "mysql_fetch_row", api.fetch_row, e) &&
               Bind(lib, "mysql_fetch_lengths", api.fetch_lengths, e) &&
               Bind(lib, "mysql_real_escape_string", api.real_escape_string, e);
  return api;
}

// A loaded library belongs to the process: loaded once, by whichever thread
// asks first.
const MariaDbApi& Api() {
  // Initialisation of a local static runs once, and other threads wait for it. A failed load is
  // kept too: later calls get the same error without another attempt.
  static const MariaDbApi api = Load();
  return api;
}

}  // namespace

namespace lw {

// May itself trigger the load. `why` is left untouched on success.
bool MariaDbLoaded(std::string& why) {
  if (Api().loaded) return true;
  why = "the MariaDB client library cannot be loaded: " + Api().error;
  return false;
}

}  // namespace lw

// Callers check MariaDbLoaded() before mysql_init; the rest is only reached
// with a connection, i.e. with the library loaded.
extern "C" {

// Returns 1 without the library because nonzero means failure here. mysql.h maps
// mysql_library_init to this name.
int STDCALL(mysql_server_init)(int argc, char** argv, char** groups) {
  return Api().loaded ? Api().server_init(argc, argv, groups) : 1;
}
MYSQL* STDCALL(mysql_init)(MYSQL* mysql) { return Api().loaded ? Api().init(mysql) : nullptr; }

// Every option the host sets takes one pointer argument.
int STDCALL(mysql_optionsv)(MYSQL* mysql, enum mysql_option option, ...) {
  // Variadic arguments cannot be passed on as they are, so the single pointer is taken out and
  // handed over again. An option taking an integer, or several arguments, needs its own handling
  // here.
  va_list args;
  va_start(args, option);
  const void* arg = va_arg(args, const void*);
  va_end(args);
  return Api().optionsv(mysql, option, arg);
}

// From here on the table's pointers are called unchecked; without a loaded library they may be
// null.
MYSQL* STDCALL(mysql_real_connect)(MYSQL* mysql, const char* host, const char* user, const char* passwd,
                                   const char* db, unsigned int port, const char* unix_socket,
                                   unsigned long clientflag) {
  return Api().real_connect(mysql, host, user, passwd, db, port, unix_socket, clientflag);
}
void STDCALL(mysql_close)(MYSQL* sock) { Api().close(sock); }
const char* STDCALL(mysql_error)(MYSQL* mysql) { return Api().error_text(mysql); }
unsigned int STDCALL(mysql_errno)(MYSQL* mysql) { return Api().error_number(mysql); }
my_socket STDCALL(mysql_get_socket)(MYSQL* mysql) { return Api().get_socket(mysql); }
int STDCALL(mysql_real_query)(MYSQL* mysql, const char* q, unsigned long length) {
  return Api().real_query(mysql, q, length);
}
my_bool STDCALL(mysql_more_results)(MYSQL* mysql) { return Api().more_results(mysql); }
int STDCALL(mysql_next_result)(MYSQL* mysql) { return Api().next_result(mysql); }
MYSQL_RES* STDCALL(mysql_store_result)(MYSQL* mysql) { return Api().store_result(mysql); }
void STDCALL(mysql_free_result)(MYSQL_RES* result) { Api().free_result(result); }
unsigned int STDCALL(mysql_field_count)(MYSQL* mysql) { return Api().field_count(mysql); }
my_ulonglong STDCALL(mysql_affected_rows)(MYSQL* mysql) { return Api().affected_rows(mysql); }
unsigned int STDCALL(mysql_num_fields)(MYSQL_RES* res) { return Api().num_fields(res); }
my_ulonglong STDCALL(mysql_num_rows)(MYSQL_RES* res) { return Api().num_rows(res); }
MYSQL_FIELD* STDCALL(mysql_fetch_fields)(MYSQL_RES* res) { return Api().fetch_fields(res); }
MYSQL_ROW STDCALL(mysql_fetch_row)(MYSQL_RES* result) { return Api().fetch_row(result); }
unsigned long* STDCALL(mysql_fetch_lengths)(MYSQL_RES* result) { return Api().fetch_lengths(result); }
// `to` must hold the worst case, every byte escaped plus the terminator: 5 bytes in need 2 * 5 + 1
// = 11.
unsigned long STDCALL(mysql_real_escape_string)(MYSQL* mysql, char* to, const char* from, unsigned long length) {
  return Api().real_escape_string(mysql, to, from, length);
}

}  // extern "C"
