#include "legacy/sql_script.h"

#include <vector>

#include "app/form.h"
#include "app/log.h"
#include "legacy/chat_completion.h"
#include "legacy/legacy_text.h"
#include "legacy/tokens.h"
#include "platform/console.h"
#include "platform/database.h"
#include "platform/event_loop.h"

namespace {

constexpr std::string_view kSeparator = "/*------------------------------*/";
constexpr std::string_view kHashSeparator = "##############################";
constexpr std::string_view kFullWidthPercent = "\xEF\xBC\x85";  // U+FF05

enum class Flow { Go, Stop };

std::vector<std::string> SplitPieces(const std::string& script) {
  std::vector<std::string> pieces;
  if (script.empty()) return pieces;
  size_t start = 0;
  for (size_t pos; (pos = script.find(kSeparator, start)) != std::string::npos; start = pos + kSeparator.size())
    pieces.push_back(script.substr(start, pos - start));
  pieces.push_back(script.substr(start));
  return pieces;
}

// The token list with every value escaped for the server, for one template step.
TTokenList EscapedTokens(const TTokenList& tokens, const lw::Database& db) {
  TTokenList escaped;
  for (const std::string& line : tokens.Lines()) {
    size_t eq = line.find('=');
    escaped.Lines().push_back(eq == std::string::npos ? line
                                                      : line.substr(0, eq + 1) + db.escape(line.substr(eq + 1)));
  }
  return escaped;
}

std::string ExpandWithTokens(const std::string& text) {
  const TTokenList* tokens = Form1 ? Form1->TokenList.get() : nullptr;
  const lw::Database* db = Form1 ? Form1->SQLConnection.get() : nullptr;
  if (!tokens || !db || Form1->settings.DbRawTokens == 1) return ExpandTemplate(text);
  TTokenList escaped = EscapedTokens(*tokens, *db);
  return ExpandTemplateWith(&escaped, text);
}

// Columns with a meaning to the host; Flow::Stop ends the whole script.
Flow ApplyRowCommand(const std::string& name, const std::string& value) {
  if (name == "cmd_Timer2->Enabled" && value == "false") return Flow::Stop;
  if (name == "cmd_Timer3->Enabled" && value == "false") return Flow::Stop;
  if (name == "cmd_Memo3->Text") lw::Console::instance().memo_set_text(value);
  if (name == "cmd_ChatGPT") CallChatGPT(value);
  if (name.find("tok_") != std::string::npos) SetToken(name, value);
  return Flow::Go;
}

// The rows live in this call alone, so a script started while they are
// walked (from a pumped message) runs on the free connection.
Flow RunQuery(lw::Database& db, const std::string& sql) {
  lw::DbRows result = db.query(sql);
  for (const auto& row : result.rows) {
    for (size_t i = 0; i < result.columns.size(); ++i) {
      lw::EventLoop::instance().process_pending();
      if (ApplyRowCommand(result.columns[i], TrimBlanks(row[i])) == Flow::Stop) return Flow::Stop;
    }
  }
  return Flow::Go;
}

}  // namespace

void OpenDatabaseFromSettings() {
  const Settings& s = Form1->settings;
  if (s.DbHostName.empty()) return;
  Form1->SQLConnection =
      lw::Database::connect(s.DbHostName, s.DbPort, s.DbDatabase, s.DbUserName, s.DbPassword);
}

std::string ExpandSqlTemplate(const std::string& statement) {
  std::string expanded = ExpandWithTokens(ReplaceAll(statement, "%", kFullWidthPercent));
  return ReplaceAll(std::move(expanded), kFullWidthPercent, "%");
}

void ExecuteSQL(const std::string& script) {
  if (!Form1 || !Form1->SQLConnection || !Form1->SQLConnection->connected()) return;
  lw::Database& db = *Form1->SQLConnection;
  WriteLog("MySQL1->ExecuteSQL:Start");
  std::string statement;  // as it stands after its latest template step
  try {
    for (const std::string& piece : SplitPieces(ReplaceAll(script, kHashSeparator, kSeparator))) {
      lw::EventLoop::instance().process_pending();
      statement = TrimBlanks(ExpandSqlTemplate(piece));
      WriteLog(statement);
      if (statement.empty()) continue;
      if (StartsWithNoCase(statement, "select")) {
        statement = ExpandSqlTemplate(statement);
        if (RunQuery(db, statement) == Flow::Stop) break;
        continue;
      }
      if (StartsWithNoCase(statement, "notexec_")) continue;
      statement = TrimBlanks(ExpandSqlTemplate(statement));
      if (statement.empty()) continue;
      if (StartsWithNoCase(statement, "exit")) break;
      if (StartsWithNoCase(statement, "notexec_")) continue;
      db.execute(statement);
    }
    WriteLog("MySQL1->ExecuteSQL:End");
  } catch (const std::exception& e) {
    WriteLog("MySQL1->ExecuteSQL:Error " + std::string(e.what()) + " SQL=" + statement);
  }
}
