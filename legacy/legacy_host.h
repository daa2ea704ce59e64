#pragma once
// What the legacy command language reaches of the host around it: the home
// folders its commands read and write, the page's include scripts, the
// tokens, the database connection and the settings of the database and chat
// services. The owner makes it once; commands read it at each call.
#include <functional>
#include <memory>
#include <string>

#include "base/home_paths.h"

class CdpClient;
class TokenStore;
namespace lw {
class Database;
}

// [database] as the SQL scripts use it.
struct DatabaseSettings {
  std::string host_name;  // "" = no database: scripts do nothing
  int port = 3306;
  std::string database, user_name, password;
  bool ssl = false;       // TLS required, the server's certificate verified
  std::string ca_file;    // CA of the server's certificate; "" = the system's
  bool raw_tokens = false;  // token values go into SQL unescaped
};

// [ChatGPT] as the chat call uses it.
struct ChatSettings {
  std::string api_key, model, host, ca_file;
};

// How long a chat call may take: connecting, and the whole exchange.
struct ChatTimeouts {
  long connect_ms = 15000;
  long total_ms = 180000;
};

struct LegacyHost {
  const HomePaths& home;                     // the owner's; outlives this
  std::shared_ptr<lw::Database>& database;   // the owner's connection; opened on demand
  // execScript=<name>: include/<name> evaluated in the page; a failure,
  // reported already, is thrown as lw::ReportedFailure.
  std::function<void(const std::string& name)> run_include;
  std::function<TokenStore*()> tokens;       // null once released at the close
  std::function<DatabaseSettings()> database_settings;
  std::function<ChatSettings()> chat_settings;
  ChatTimeouts chat_timeouts;  // tests shorten them
  // The client the input commands go through; the owner's, outlives this.
  CdpClient& cdp;
};
