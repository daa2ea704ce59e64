#include "legacy/sql_script.h"

#include <algorithm>
#include <vector>

#include "base/log.h"
#include "base/run_outcome.h"
#include "base/tokens.h"
#include "legacy/chat_completion.h"
#include "legacy/legacy_text.h"
#include "legacy/sql_escapes.h"
#include "platform/console.h"
#include "platform/database.h"
#include "platform/event_loop.h"

namespace {

constexpr std::string_view kSeparator = "/*------------------------------*/";
constexpr std::string_view kHashSeparator = "##############################";
constexpr std::string_view kFullWidthPercent = "\xEF\xBC\x85";  // U+FF05

enum class Flow { Go, Stop };

// A statement on one line and short enough to read on a terminal.
std::string ShortForm(const std::string& statement) {
  constexpr size_t kMax = 200;
  std::string s = ReplaceAll(ReplaceAll(statement.substr(0, kMax), "\r\n", " "), "\n", " ");
  return statement.size() > kMax ? s + "..." : s;
}

// The token list with every value escaped for the server, for one template
// step. A value is first read as the server would read it between quotes,
// so text written for that reading ("\n" for a line break) keeps its meaning.
TokenStore EscapedTokens(const TokenStore& tokens, const lw::Database& db) {
  const bool readEscapes = db.reads_backslash_escapes();
  TokenStore escaped;
  for (const std::string& line : tokens.lines()) {
    size_t eq = line.find('=');
    if (eq == std::string::npos) {
      escaped.lines().push_back(line);
      continue;
    }
    const std::string value = line.substr(eq + 1);
    escaped.lines().push_back(line.substr(0, eq + 1) + db.escape(readEscapes ? ReadBackslashEscapes(value) : value));
  }
  // The statement is logged, and a secret's escaped form differs from it.
  HideSecretTokenValues(escaped.lines());
  return escaped;
}

std::string ExpandWithTokens(const LegacyHost& host, const std::string& text) {
  const TokenStore* tokens = host.tokens();
  const lw::Database* db = host.database.get();
  if (!tokens || !db || host.database_settings().raw_tokens) return ExpandTemplateWith(tokens, text);
  TokenStore escaped = EscapedTokens(*tokens, *db);
  return ExpandTemplateWith(&escaped, text);
}

// Columns with a meaning to the host; Flow::Stop ends the whole script.
Flow ApplyRowCommand(const LegacyHost& host, const std::string& name, const std::string& value) {
  if (name == "cmd_Timer2->Enabled" && value == "false") return Flow::Stop;
  if (name == "cmd_Timer3->Enabled" && value == "false") return Flow::Stop;
  if (name == "cmd_Memo3->Text") lw::Console::instance().memo_set_text(value);
  if (name == "cmd_ChatGPT") CallChatGPT(host, value);
  if (name.find("tok_") != std::string::npos) SetToken(host.tokens(), name, value);
  return Flow::Go;
}

// The rows live in this call alone, so a script started while they are
// walked (from a pumped message) runs on the free connection.
Flow RunQuery(const LegacyHost& host, lw::Database& db, const std::string& sql) {
  lw::DbRows result = db.query(sql);
  for (const auto& row : result.rows) {
    for (size_t i = 0; i < result.columns.size(); ++i) {
      lw::EventLoop::instance().process_pending();
      if (ApplyRowCommand(host, result.columns[i], TrimBlanks(row[i])) == Flow::Stop) return Flow::Stop;
    }
  }
  return Flow::Go;
}

}  // namespace

std::vector<SqlStatementText> SplitSqlScript(const std::string& script) {
  std::vector<SqlStatementText> pieces;
  if (script.empty()) return pieces;
  const std::string text = ReplaceAll(script, kHashSeparator, kSeparator);
  auto add = [&](size_t start, size_t end) {
    size_t first = start;
    while (first < end && static_cast<unsigned char>(text[first]) <= 0x20) ++first;
    const auto line = 1 + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(first), '\n');
    pieces.push_back({text.substr(start, end - start), static_cast<int>(line)});
  };
  size_t start = 0;
  for (size_t pos; (pos = text.find(kSeparator, start)) != std::string::npos; start = pos + kSeparator.size())
    add(start, pos);
  add(start, text.size());
  return pieces;
}

void OpenDatabase(const LegacyHost& host) {
  const DatabaseSettings s = host.database_settings();
  if (s.host_name.empty()) return;
  host.database =
      lw::Database::connect(s.host_name, s.port, s.database, s.user_name, s.password, {s.ssl, s.ca_file});
}

std::string ExpandSqlTemplate(const LegacyHost& host, const std::string& statement) {
  std::string expanded = ExpandWithTokens(host, ReplaceAll(statement, "%", kFullWidthPercent));
  return ReplaceAll(std::move(expanded), kFullWidthPercent, "%");
}

SqlOutcome ExecuteSQL(const LegacyHost& host, const std::string& script, const std::string& source) {
  if (!host.database && host.database_settings().host_name.empty()) return {};
  WriteLog("MySQL1->ExecuteSQL:Start");
  std::string statement;  // as it stands after its latest template step
  std::string place = source.empty() ? "SQL script" : source;
  try {
    // A database that was down at start-up is tried again for each script.
    if (!host.database) OpenDatabase(host);
    lw::Database& db = *host.database;
    for (const SqlStatementText& piece : SplitSqlScript(script)) {
      lw::EventLoop::instance().process_pending();
      place = source.empty() ? "SQL script" : source + ":" + std::to_string(piece.line);
      statement.clear();
      // Once, between statements: the statement that met the loss is never sent again.
      if (db.reopen_if_lost()) WriteLog("MySQL1->ExecuteSQL:Reconnected");
      statement = TrimBlanks(ExpandSqlTemplate(host, piece.text));
      WriteLog(statement);
      if (statement.empty()) continue;
      if (StartsWithNoCase(statement, "select")) {
        statement = ExpandSqlTemplate(host, statement);
        if (RunQuery(host, db, statement) == Flow::Stop) break;
        continue;
      }
      if (StartsWithNoCase(statement, "notexec_")) continue;
      statement = TrimBlanks(ExpandSqlTemplate(host, statement));
      if (statement.empty()) continue;
      if (StartsWithNoCase(statement, "exit")) break;
      if (StartsWithNoCase(statement, "notexec_")) continue;
      db.execute(statement);
    }
    WriteLog("MySQL1->ExecuteSQL:End");
    return {};
  } catch (const std::exception& e) {
    WriteLog("MySQL1->ExecuteSQL:Error " + std::string(e.what()) + " SQL=" + statement);
    std::string message = std::string("SQL failed: ") + e.what();
    if (!statement.empty()) message += " SQL=" + ShortForm(statement);
    lw::ReportFailure(lw::ExitStatus::kRunHadFailures, place, message);
    return {false, e.what()};
  }
}
