#pragma once
// A MariaDB server for tests, reachable on 127.0.0.1 with a password login.
// When LW_TEST_MARIADB_PORT is set (with LW_TEST_MARIADB_USER and
// LW_TEST_MARIADB_PASSWORD, defaults lwtest / lwtest-pw) that server is used;
// otherwise a private mariadbd is started on a free port from a data folder
// of its own and stopped when the process ends. The user may create and
// drop databases.
#include <memory>
#include <string>

#include "app/settings.h"

namespace lwtest {

class MariaDbServer {
 public:
  // The process's server, started on first use. Throws std::runtime_error
  // (with the server's log tail) when it cannot be started within a minute.
  static MariaDbServer& shared();
  ~MariaDbServer();

  int port() const { return port_; }
  const std::string& user() const { return user_; }
  const std::string& password() const { return password_; }
  // The private server also speaks TLS with a certificate for 127.0.0.1
  // signed by ca_file(); both are empty for a server that is not ours.
  const std::string& ca_file() const { return ca_file_; }
  const std::string& other_ca_file() const { return other_ca_file_; }
  // Points the [database] settings at this server and `database`.
  void configure(Settings& s, const std::string& database) const;
  // Only for the private server (owns() true): ends it, and starts it again
  // on the same port and data. Throw std::runtime_error otherwise.
  bool owns() const { return process_ != nullptr; }
  void stop();
  void start();
  // SIGKILL to mariadbd itself, as a crash would end it; start() brings it
  // back (with crash recovery).
  void crash();

 private:
  MariaDbServer() = default;
  void start_private();
  struct Process;
  std::unique_ptr<Process> process_;  // null when the server is not ours
  int port_ = 0;
  std::string user_, password_;
  std::string ca_file_, other_ca_file_;
  std::string cert_file_, key_file_;
};

// A database of its own for one test, dropped at the end.
class ScratchDatabase {
 public:
  ScratchDatabase();
  ~ScratchDatabase();
  const std::string& name() const { return name_; }

 private:
  std::string name_;
};

}  // namespace lwtest
