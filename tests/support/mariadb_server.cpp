/*
 * Provides one MariaDB server per test process, either the one named by the environment or a
 * private one, and databases on it. For a private server a data folder template is built once
 * under a file lock, then copied into a folder of this process and served by a guarded child.
 * shared() does all this on first use. stop(), start() and crash() act on process_, which stays
 * null for an outside server. ScratchDatabase reaches the server through shared() with short
 * connections of its own.
 */
#include "support/mariadb_server.h"
#include "support/test_certificates.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/database.h"
#include "platform/process.h"
#include "support/http_test_server.h"
#include "support/owned_process.h"

namespace fs = std::filesystem;

namespace lwtest {
namespace {

// Both go unescaped into the SQL and the shell command that create the user, so they must hold no
// quotes or shell special characters.
constexpr const char* kUser = "lwtest";
constexpr const char* kPassword = "lwtest-pw";
// Small InnoDB files keep the data folder at a few MB and start-up fast.
const std::vector<std::string> kServerTuning = {"--innodb-log-file-size=4M", "--innodb-buffer-pool-size=16M",
                                                "--skip-log-bin", "--innodb-flush-log-at-trx-commit=0"};

std::string TempRoot() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp && *tmp ? tmp : "/tmp";
}

// mkdtemp replaces the XXXXXX in place, so it needs a writable copy that ends in a null character.
std::string MakeTempDir(const std::string& prefix) {
  std::string templ = TempRoot() + "/" + prefix + "-XXXXXX";
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (!::mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed for " + templ);
  return buf.data();
}

// Returns at most the last 2000 bytes, to keep exception texts short; a file that cannot be opened
// gives an empty string.
std::string Tail(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  std::string text = s.str();
  return text.size() > 2000 ? text.substr(text.size() - 2000) : text;
}

// Runs the command through the shell, waits up to three minutes and throws with the end of the log
// on a time-out or a non-zero exit code. The log path is put between single quotes, so it must not
// contain one.
void RunShell(const std::string& command, const std::string& what, const std::string& log) {
  auto child = lw::ChildProcess::Spawn({"/bin/sh", "-c", command + " >>'" + log + "' 2>&1"});
  if (!child) throw std::runtime_error(what + ": cannot start /bin/sh");
  if (!child->wait_for_exit(180000)) {
    child->kill();
    throw std::runtime_error(what + " did not finish in time:\n" + Tail(log));
  }
  if (child->exit_code() != 0) throw std::runtime_error(what + " failed:\n" + Tail(log));
}

std::shared_ptr<lw::ChildProcess> StartServer(const std::string& datadir, const std::vector<std::string>& extra) {
  // MariaDB programs accept --no-defaults only as the first option; it keeps the machine's own
  // configuration files out.
  std::vector<std::string> argv = {"mariadbd", "--no-defaults", "--user=root", "--datadir=" + datadir,
                                   "--socket=" + datadir + "/mysqld.sock", "--pid-file=" + datadir + "/mysqld.pid",
                                   "--log-error=" + datadir + "/error.log"};
  argv.insert(argv.end(), kServerTuning.begin(), kServerTuning.end());
  // These come last, so an option repeated here wins over the tuning.
  argv.insert(argv.end(), extra.begin(), extra.end());
  // The output log lies beside the data folder, not in it.
  return SpawnOwned(argv, datadir + "/../server-output.log");
}

// mariadb-install-db takes many seconds, so its result (with the test user
// already added) is kept once per machine and copied for each server.
std::string TemplateDataDir() {
  // The template contains the test user, so a change to the login or the set-up needs a new folder
  // name here; otherwise a ready template with the old contents is used again.
  std::string dir = TempRoot() + "/lw-mariadb-template-v1";
  // O_CLOEXEC keeps the programs started below from inheriting the descriptor, which would hold
  // the lock for as long as they run.
  int lock = ::open((dir + ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
  if (lock < 0) throw std::runtime_error("cannot open the template lock");
  ::flock(lock, LOCK_EX);
  // Closing the descriptor releases the lock on every return and throw below.
  struct Unlock {
    int fd;
    ~Unlock() { ::close(fd); }
  } unlock{lock};
  // The marker is written last, so a folder without it is incomplete and gets rebuilt.
  if (fs::exists(dir + "/ready")) return dir;

  std::string work = MakeTempDir("lw-mariadb-build");
  std::string log = work + "/setup.log";
  std::string data = work + "/data";
  RunShell("mariadb-install-db --no-defaults --user=root --auth-root-authentication-method=normal "
           "--skip-test-db --innodb-log-file-size=4M --datadir='" + data + "'",
           "mariadb-install-db", log);
  // The set-up needs only the socket, so no port is taken.
  auto server = StartServer(data, {"--skip-networking"});
  std::string sql = std::string("CREATE USER '") + kUser + "'@'127.0.0.1' IDENTIFIED BY '" + kPassword +
                    "'; GRANT ALL PRIVILEGES ON *.* TO '" + kUser + "'@'127.0.0.1';";
  std::string client = "mariadb --no-defaults -uroot --socket='" + data + "/mysqld.sock' -e \"" + sql + "\"";
  bool created = false;
  // At most 600 tries with a pause of up to 100 ms after each failure, about a minute plus the
  // client's own time. A server that exits ends the loop early.
  for (int i = 0; i < 600 && !created && server->is_running(); ++i) {
    try {
      RunShell(client, "creating the test user", log);
      created = true;
    } catch (const std::exception&) {
      server->wait_for_exit(100);  // the socket is not up yet
    }
  }
  // The server has to be down before its folder is moved, so that its files are complete and
  // closed.
  StopOwned(*server);
  if (!created) throw std::runtime_error("the template server did not accept the test user:\n" + Tail(data + "/error.log"));
  fs::remove(data + "/error.log");
  // A rename cannot replace a folder that has contents, so an incomplete template goes first.
  fs::remove_all(dir);
  fs::rename(data, dir);
  std::ofstream(dir + "/ready") << "ok\n";
  fs::remove_all(work);
  return dir;
}

std::string EnvOr(const char* name, const char* def) {
  const char* v = std::getenv(name);
  return v && *v ? v : def;
}

}  // namespace

// dir holds the data folder, the certificates and the output log. child is null between stop() or
// crash() and the next start().
struct MariaDbServer::Process {
  std::string dir;
  std::shared_ptr<lw::ChildProcess> child;
};

MariaDbServer& MariaDbServer::shared() {
  // The static is set only when the initialiser returns, so after a throw the next call tries
  // again.
  static MariaDbServer* server = [] {
    auto* s = new MariaDbServer();
    s->user_ = EnvOr("LW_TEST_MARIADB_USER", kUser);
    s->password_ = EnvOr("LW_TEST_MARIADB_PASSWORD", kPassword);
    // With a port given, process_ stays null: owns() is false and the destructor does nothing.
    if (const char* port = std::getenv("LW_TEST_MARIADB_PORT"); port && *port) {
      s->port_ = std::atoi(port);
    } else {
      s->start_private();
    }
    // Stopped when the process ends, after the tests.
    std::atexit([] { delete server; });
    return s;
  }();
  return *server;
}

// start() reads the data folder, the certificate paths and the port, so all are set before it
// runs. The port is picked only here, which is why a restart keeps it.
void MariaDbServer::start_private() {
  std::string templ = TemplateDataDir();
  process_ = std::make_unique<Process>();
  process_->dir = MakeTempDir("lw-mariadb");
  // The template's lock is already released here; copying is still sound because TemplateDataDir()
  // leaves a ready template unchanged.
  fs::copy(templ, process_->dir + "/data", fs::copy_options::recursive);
  fs::remove(process_->dir + "/data/ready");
  const TestCertificates certs = MakeTestCertificates(process_->dir);
  ca_file_ = certs.ca_file;
  other_ca_file_ = certs.other_ca_file;
  cert_file_ = certs.cert_file;
  key_file_ = certs.key_file;
  port_ = FreeTcpPort();
  start();
}

// A second stop() in a row does nothing, as child is already null.
void MariaDbServer::stop() {
  if (!process_) throw std::runtime_error("the test server is not ours to stop");
  if (process_->child) StopOwned(*process_->child);
  process_->child.reset();
}

void MariaDbServer::start() {
  if (!process_) throw std::runtime_error("the test server is not ours to start");
  process_->child = StartServer(process_->dir + "/data",
                                 {"--port=" + std::to_string(port_), "--bind-address=127.0.0.1",
                                  "--ssl-ca=" + ca_file_, "--ssl-cert=" + cert_file_, "--ssl-key=" + key_file_});
  // A successful login is the sign of readiness. The loop ends at the deadline or when the child
  // exits, and the last connection error goes into the exception.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::string last;
  while (std::chrono::steady_clock::now() < deadline && process_->child->is_running()) {
    try {
      lw::Database::connect("127.0.0.1", port_, "", user_, password_);
      return;
    } catch (const std::exception& e) {
      last = e.what();
      process_->child->wait_for_exit(100);  // not listening yet
    }
  }
  throw std::runtime_error("mariadbd did not accept connections (" + last + "):\n" +
                           Tail(process_->dir + "/data/error.log"));
}

void MariaDbServer::crash() {
  if (!process_ || !process_->child) throw std::runtime_error("the test server is not ours to crash");
  // child is the shell guard, not the server, so the server's own process id has to come from its
  // pid file.
  std::ifstream pidFile(process_->dir + "/data/mysqld.pid");
  int pid = 0;
  // kill() with zero or a negative number addresses process groups, so such values are refused.
  if (!(pidFile >> pid) || pid <= 0) throw std::runtime_error("mariadbd wrote no pid file");
  ::kill(pid, SIGKILL);
  // The guard notices its server gone within a second and ends too.
  if (!process_->child->wait_for_exit(30000)) StopOwned(*process_->child);
  process_->child.reset();
}

MariaDbServer::~MariaDbServer() {
  if (!process_) return;
  if (process_->child) StopOwned(*process_->child);
  // The error code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  fs::remove_all(process_->dir, ec);
}

void MariaDbServer::configure(Settings& s, const std::string& database) const {
  // The private server's test user exists for this address only.
  s.DbHostName = "127.0.0.1";
  s.DbPort = port_;
  s.DbDatabase = database;
  s.DbUserName = user_;
  s.DbPassword = password_;
}

ScratchDatabase::ScratchDatabase() {
  static std::atomic<int> counter{0};
  // The process id separates test processes and the counter separates databases within one:
  // process 4711 gets lwt_4711_0, then lwt_4711_1.
  name_ = "lwt_" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
  auto& server = MariaDbServer::shared();
  auto db = lw::Database::connect("127.0.0.1", server.port(), "", server.user(), server.password());
  // On a server that outlives the tests, an earlier process with the same id may have left this
  // name behind.
  db->execute("DROP DATABASE IF EXISTS " + name_);
  db->execute("CREATE DATABASE " + name_ + " CHARACTER SET utf8mb4");
}

ScratchDatabase::~ScratchDatabase() {
  try {
    auto& server = MariaDbServer::shared();
    auto db = lw::Database::connect("127.0.0.1", server.port(), "", server.user(), server.password());
    db->execute("DROP DATABASE IF EXISTS " + name_);
  } catch (const std::exception&) {
    // A test that took the server down leaves its database to the data folder's removal.
  }
}

}  // namespace lwtest
