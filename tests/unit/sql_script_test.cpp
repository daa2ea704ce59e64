// SQL scripts against a real MariaDB server: separators, statement kinds,
// row commands, the template step with its escaping, the error line, a
// server that goes away, huge results and nested scripts.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "base/run_outcome.h"
#include "legacy/execute_native.h"
#include "legacy/sql_script.h"
#include "platform/database.h"
#include "platform/event_loop.h"
#include "platform/http_server.h"
#include "support/legacy_home.h"
#include "support/mariadb_server.h"
#include "support/temp_home.h"

namespace {

const std::string kSep = "\r\n/*------------------------------*/\r\n";
const std::string kHashSep = "\r\n##############################\r\n";

// Runs each script through ExecuteSQL against a scratch database of the test's own, so many tests
// can create a table t without meeting each other's rows. What a script did is then read back from
// three places: the tokens, the log entries and the tables themselves.
class SqlScriptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The settings must be filled before OpenDatabase, which connects with what it finds there.
    lwtest::MariaDbServer::shared().configure(legacy.app().settings, scratch.name());
    OpenDatabase(legacy.host());
    // A fatal failure in SetUp keeps the test body from running. That matters because db()
    // dereferences this pointer without looking.
    ASSERT_TRUE(legacy.app().database);
  }

  lw::Database& db() { return *legacy.app().database; }
  // Asks the connection directly instead of going through a script, so the check does not depend
  // on the code under test. A query without rows gives a marker text, which keeps "no row" apart
  // from a row holding empty text.
  std::string Scalar(const std::string& sql) {
    auto rows = db().query(sql).rows;
    return rows.empty() ? "<no row>" : rows[0][0];
  }
  // Log entries from "MySQL1->ExecuteSQL:Start" of the last script on.
  std::vector<std::string> ScriptLog() {
    auto all = legacy.log_messages();
    // Walks back from the end until the entry just before start is the Start mark, then steps back
    // one to include it. With entries A, Start, x, End the index goes 4, 3, 2 and the copy begins
    // at 1. Without a mark it reaches 0 and the whole log is returned, so an empty log gives an
    // empty vector and back() must not be called on it.
    size_t start = all.size();
    while (start > 0 && all[start - 1] != "MySQL1->ExecuteSQL:Start") --start;
    return std::vector<std::string>(all.begin() + (start ? start - 1 : 0), all.end());
  }

  // Members are destroyed in reverse order, so scratch goes first, while legacy and its settings
  // still exist.
  lwtest::LegacyHome legacy;
  lwtest::ScratchDatabase scratch;
};

TEST_F(SqlScriptTest, RunsEveryStatementAndSetsTokensFromRowsInOrder) {
  // Rows are applied one after the other, so a later row overwrites the token of an earlier one:
  // tok_name is 'abc' after the first row and ends as 'def'.
  ExecuteSQL(legacy.host(), "CREATE TABLE t (n INT, name VARCHAR(20), note VARCHAR(20))" + kHashSep +
             "INSERT INTO t VALUES (1, 'abc', NULL), (2, 'def', NULL)" + kSep +
             "select name AS tok_name, note AS tok_note, 'x' AS plain FROM t ORDER BY n");
  EXPECT_EQ(ScriptLog(), (std::vector<std::string>{
                             "MySQL1->ExecuteSQL:Start",
                             "CREATE TABLE t (n INT, name VARCHAR(20), note VARCHAR(20))",
                             "INSERT INTO t VALUES (1, 'abc', NULL), (2, 'def', NULL)",
                             "select name AS tok_name, note AS tok_note, 'x' AS plain FROM t ORDER BY n",
                             "MySQL1->ExecuteSQL:End"}));
  EXPECT_EQ(legacy.token("tok_name"), "def");
  // NULL arrives as empty text: the first row stored it, the second removed it.
  EXPECT_FALSE(legacy.has_token("tok_note"));
  // Empty text works as a switch: it removes a token that exists and stores one that does not.
  // tok_name still holds "def" here and disappears, while tok_fresh is new and stays, with an
  // empty value. Other values lose their outer spaces first.
  ExecuteSQL(legacy.host(), "SELECT NULL AS tok_name, NULL AS tok_fresh, '  padded  ' AS tok_pad");
  EXPECT_FALSE(legacy.has_token("tok_name"));
  EXPECT_TRUE(legacy.has_token("tok_fresh"));
  EXPECT_EQ(legacy.token("tok_pad"), "padded");
}

TEST_F(SqlScriptTest, StatementKindsDecideWhatRuns) {
  db().execute("CREATE TABLE t (v VARCHAR(20))");
  // The cases build on each other because t is never emptied: 'a' arrives in the fifth case, 'c'
  // in the sixth, and all later cases must still find "a,c". A new case that inserts a row changes
  // the expected rows of those after it.
  struct Case {
    std::string script;
    std::string token;     // tok_k afterwards
    std::string rows;      // rows of t afterwards, by value
  } cases[] = {
      {"SELECT 'q' AS tok_k", "q", ""},
      {"WITH c AS (SELECT 'w' AS tok_k) SELECT * FROM c", "", ""},             // a command: rows not read
      {"(SELECT 'p' AS tok_k)", "", ""},
      {"NOTEXEC_insert into t values ('skipped')" + kSep + "SELECT 'n' AS tok_k", "n", ""},
      {"INSERT INTO t VALUES ('a')" + kSep + "exit" + kSep + "INSERT INTO t VALUES ('b')", "", "a"},
      {"INSERT INTO t VALUES ('c')" + kSep + "EXIT_now" + kSep + "SELECT 'late' AS tok_k", "", "a,c"},
      {"selectx_not_sql", "", "a,c"},  // a query, rejected by the server
      {"", "", "a,c"},
      {kSep + "   " + kSep, "", "a,c"},
  };
  // The first word decides. Only text beginning with select has its rows read into tokens, so WITH
  // and an opening parenthesis leave tok_k empty. A NOTEXEC_ prefix skips that one statement and
  // goes on with the next, whereas exit, in either case and with text after it, ends the script.
  for (const auto& c : cases) {
    // Clears what the previous case left. Otherwise the 'q' of the first case would still be there
    // in the second, which expects nothing.
    legacy.app().tokens->set("tok_k", "");
    ExecuteSQL(legacy.host(), c.script);
    EXPECT_EQ(legacy.token("tok_k"), c.token) << c.script;
    // GROUP_CONCAT over no rows is NULL, which IFNULL turns into empty text. The ORDER BY inside
    // it keeps the comparison independent of the order in which the server returns the rows.
    EXPECT_EQ(Scalar("SELECT IFNULL(GROUP_CONCAT(v ORDER BY v), '') FROM t"), c.rows) << c.script;
  }
}

TEST_F(SqlScriptTest, StopMarksEndTheScriptAtOnce) {
  // Columns are handled from left to right, so the mark in the middle splits the row: tok_a is
  // already set, tok_b is not reached, and the second statement does not run.
  ExecuteSQL(legacy.host(), "SELECT 'a' AS tok_a, 'false' AS `cmd_Timer2->Enabled`, 'b' AS tok_b" + kSep + "SELECT 'c' AS tok_c");
  EXPECT_EQ(legacy.token("tok_a"), "a");
  EXPECT_FALSE(legacy.has_token("tok_b"));
  EXPECT_FALSE(legacy.has_token("tok_c"));
  // Stopping this way is a normal end, so the log closes with End and not with an Error line.
  EXPECT_EQ(ScriptLog().back(), "MySQL1->ExecuteSQL:End");

  ExecuteSQL(legacy.host(), "SELECT 'false' AS `cmd_Timer3->Enabled`" + kSep + "SELECT 'd' AS tok_d");
  EXPECT_FALSE(legacy.has_token("tok_d"));

  // Only the exact lower-case text false stops a script. 'FALSE' and '0' are ordinary values here,
  // and the row is read through to tok_e.
  ExecuteSQL(legacy.host(), "SELECT 'FALSE' AS `cmd_Timer2->Enabled`, '0' AS `cmd_Timer3->Enabled`, 'e' AS tok_e");
  EXPECT_EQ(legacy.token("tok_e"), "e");
}

TEST_F(SqlScriptTest, MemoColumnReplacesTheMemo) {
  // The doubled backslashes reach the server as the escapes \r\n, and the server turns them into a
  // real line break inside the value. The memo then holds two lines.
  ExecuteSQL(legacy.host(), "SELECT 'line one\\r\\nline two' AS `cmd_Memo3->Text`");
  EXPECT_EQ(legacy.memo_lines(), (std::vector<std::string>{"line one", "line two"}));
}

TEST_F(SqlScriptTest, PercentSurvivesTheTemplateStepAndFullWidthPercentBecomesPercent) {
  legacy.app().tokens->set("tok_p", "50%");
  // Four percent signs take different ways through the template step: a plain one in a literal,
  // the three bytes of the full-width sign U+FF05, one that comes in with a token's value, and a
  // LIKE wildcard. The last gives 1 only if the server still receives it as a single %.
  ExecuteSQL(legacy.host(), "SELECT '100%' AS tok_a, '5\xEF\xBC\x85' AS tok_b, '<#tok_p>' AS tok_c, 'a' LIKE '%' AS tok_d");
  EXPECT_EQ(legacy.token("tok_a"), "100%");
  EXPECT_EQ(legacy.token("tok_b"), "5%");
  EXPECT_EQ(legacy.token("tok_c"), "50%");
  EXPECT_EQ(legacy.token("tok_d"), "1");
}

TEST_F(SqlScriptTest, TokenValuesReachTheDatabaseIntactThroughTheEscaping) {
  // Put into the literal unescaped, this value would end it after the O, and the rest would be
  // read as SQL. It also holds a doubled quote, a comment mark, a semicolon and a multi-byte
  // character, which must come back unchanged.
  const std::string tricky = "O'Brien \"quoted\" '' -- ; DROP TABLE t; \xE6\x97\xA5 ' OR '1'='1";
  legacy.app().tokens->set("tok_name", tricky);
  ExecuteSQL(legacy.host(), "CREATE TABLE t (v VARCHAR(200))" + kSep + "INSERT INTO t VALUES ('<#tok_name>')" + kSep +
             "SELECT v AS tok_back FROM t");
  EXPECT_EQ(legacy.token("tok_back"), tricky);
  // One row shows that the DROP TABLE inside the value stayed text and that the value was inserted
  // once.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM t"), "1");
}

TEST_F(SqlScriptTest, BackslashEscapesOfTokenValuesMeanWhatTheServerReadsInALiteral) {
  // Each value as the server itself reads it between quotes (RawTokens=1)
  // must arrive the same through the escaping.
  const std::string values[] = {
      "line\\nbreak", "a\\r\\nb\\tc", "nul\\0x", "bs\\bx", "ctrlz\\Z", "back\\\\slash",
      "q\\'s", "dq\\\"s", "pct\\%_\\_", "other\\q\\\xE6\x97\xA5", "\\\\n",
  };
  for (const std::string& value : values) {
    // The raw run supplies the reference and the escaped run must match it, so no expected values
    // are written down for the loop. HEX makes control characters such as NUL and Ctrl-Z
    // comparable as plain text.
    legacy.app().tokens->set("tok_v", value);
    legacy.app().settings.DbRawTokens = 1;
    ExecuteSQL(legacy.host(), "SELECT HEX('<#tok_v>') AS tok_raw");
    // The setting has to go back to 0 before the second script, or both scripts would take the raw
    // path and the comparison would prove nothing.
    legacy.app().settings.DbRawTokens = 0;
    ExecuteSQL(legacy.host(), "SELECT HEX('<#tok_v>') AS tok_escaped");
    ASSERT_TRUE(legacy.has_token("tok_raw")) << value;
    EXPECT_EQ(legacy.token("tok_escaped"), legacy.token("tok_raw")) << value;
  }
  EXPECT_EQ(legacy.token("tok_raw"), "5C6E");  // "\\n" is a backslash and an n
  // \% and \_ stay LIKE escapes.
  legacy.app().tokens->set("tok_v", "pct\\%\\_x");
  // The pattern reaches LIKE as pct\%\_x and matches only a literal percent sign and underscore.
  // Had the backslashes been lost, pct%_x would also match pctABx, with % taking the A and _ the
  // B, and tok_unlike would be 1.
  ExecuteSQL(legacy.host(), "SELECT 'pct%_x' LIKE '<#tok_v>' AS tok_like, 'pctABx' LIKE '<#tok_v>' AS tok_unlike");
  EXPECT_EQ(legacy.token("tok_like"), "1");
  EXPECT_EQ(legacy.token("tok_unlike"), "0");
  // A lone quote or a final backslash would break a raw literal; escaped they arrive as they are.
  for (const std::string value : {"it's", "end\\"}) {
    legacy.app().tokens->set("tok_v", value);
    ExecuteSQL(legacy.host(), "SELECT '<#tok_v>' AS tok_back");
    EXPECT_EQ(legacy.token("tok_back"), value);
  }
}

TEST_F(SqlScriptTest, RawTokensSettingRestoresUnescapedSubstitution) {
  legacy.app().settings.DbRawTokens = 1;
  // Substituted raw, the condition reads v = '1' OR '1'='1', which is true for both rows, hence
  // the count of 2. With its quotes escaped, the whole text is compared with v and no row matches.
  legacy.app().tokens->set("tok_cond", "1' OR '1'='1");
  ExecuteSQL(legacy.host(), "CREATE TABLE t (v VARCHAR(20))" + kSep + "INSERT INTO t VALUES ('a'), ('b')" + kSep +
             "SELECT COUNT(*) AS tok_count FROM t WHERE v = '<#tok_cond>'");
  EXPECT_EQ(legacy.token("tok_count"), "2");  // the value became SQL
  legacy.app().settings.DbRawTokens = 0;
  ExecuteSQL(legacy.host(), "SELECT COUNT(*) AS tok_count FROM t WHERE v = '<#tok_cond>'");
  EXPECT_EQ(legacy.token("tok_count"), "0");  // the value stayed a value
}

TEST_F(SqlScriptTest, RejectedStatementLogsTheErrorAndKeepsEarlierWork) {
  // The fourth statement fails, so the fifth does not run, yet the first three are not undone: t
  // holds 1 and not 1,3, and tok_kept stays set.
  ExecuteSQL(legacy.host(), "CREATE TABLE t (v INT)" + kSep + "INSERT INTO t VALUES (1)" + kSep + "SELECT 'kept' AS tok_kept" +
             kSep + "INSERT INTO no_such_table VALUES (2)" + kSep + "INSERT INTO t VALUES (3)");
  auto log = ScriptLog();
  ASSERT_FALSE(log.empty());
  // The Error line joins the server's own message and the statement's text after SQL=. The server
  // names the table with its database, which is why the scratch name appears.
  EXPECT_EQ(log.back(), "MySQL1->ExecuteSQL:Error Table '" + scratch.name() +
                            ".no_such_table' doesn't exist SQL=INSERT INTO no_such_table VALUES (2)");
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(v) FROM t"), "1");
  EXPECT_EQ(legacy.token("tok_kept"), "kept");
  // A rejected query shows its text as the last template step left it.
  ExecuteSQL(legacy.host(), "SELECT nonsense(");
  // Only the start and the end are compared, because the server adds a hint of its own wording
  // between them.
  EXPECT_EQ(ScriptLog().back().rfind("MySQL1->ExecuteSQL:Error You have an error in your SQL syntax", 0), 0u);
  // A rejected query is logged with a CRLF after its text, while the rejected INSERT above is
  // logged without one.
  EXPECT_TRUE(ScriptLog().back().ends_with(" SQL=SELECT nonsense(\r\n"));
}

TEST_F(SqlScriptTest, ALostConnectionEndsItsScriptAndIsReopenedBeforeTheNextStatement) {
  // The KILL hits the script's own connection. That statement therefore fails, the INSERT of 2
  // after it is not tried, and the outcome is not ok.
  EXPECT_FALSE(ExecuteSQL(legacy.host(), "CREATE TABLE t (v INT)" + kSep + "INSERT INTO t VALUES (1)" + kSep + "SELECT 'x' AS tok_x" +
                          kSep + "KILL CONNECTION_ID()" + kSep + "INSERT INTO t VALUES (2)")
                   .ok);
  auto log = ScriptLog();
  EXPECT_EQ(log.back().rfind("MySQL1->ExecuteSQL:Error ", 0), 0u) << log.back();
  EXPECT_EQ(legacy.token("tok_x"), "x");
  EXPECT_TRUE(ExecuteSQL(legacy.host(), "SELECT 'y' AS tok_y").ok);
  // The reopening belongs to the next script and takes place after its Start mark, before its
  // first statement is logged.
  EXPECT_EQ(ScriptLog(), (std::vector<std::string>{"MySQL1->ExecuteSQL:Start", "MySQL1->ExecuteSQL:Reconnected",
                                                   "SELECT 'y' AS tok_y", "MySQL1->ExecuteSQL:End"}));
  EXPECT_EQ(legacy.token("tok_y"), "y");
  // Neither the killed statement nor the one after it ran again.
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(v) FROM t"), "1");
}

TEST_F(SqlScriptTest, AfterTheServerRestartsTheNextStatementRunsOnANewConnection) {
  auto& server = lwtest::MariaDbServer::shared();
  if (!server.owns()) GTEST_SKIP() << "the configured server is not ours to restart";
  ASSERT_TRUE(ExecuteSQL(legacy.host(), "CREATE TABLE t (v INT)" + kSep + "INSERT INTO t VALUES (1)").ok);
  server.stop();
  // Clears earlier reports, so the count of one below covers the script run against the stopped
  // server and nothing else.
  lw::ResetRunOutcome();
  // The third argument names the script for the report. The failure's place is built from that
  // name and the line where the statement begins, here include/down.sql:1.
  SqlOutcome down = ExecuteSQL(legacy.host(), "INSERT INTO t VALUES (2)", "include/down.sql");
  EXPECT_FALSE(down.ok);
  EXPECT_EQ(ScriptLog().back().rfind("MySQL1->ExecuteSQL:Error Can't connect", 0), 0u) << ScriptLog().back();
  ASSERT_EQ(lw::Failures().size(), 1u);
  EXPECT_EQ(lw::Failures()[0].place, "include/down.sql:1");
  EXPECT_EQ(lw::Failures()[0].kind, lw::ExitStatus::kRunHadFailures);
  server.start();
  EXPECT_TRUE(ExecuteSQL(legacy.host(), "INSERT INTO t VALUES (3)" + kSep + "SELECT GROUP_CONCAT(v) AS tok_all FROM t").ok);
  // The data outlived the restart, and the insert of 2 that failed meanwhile was not repeated
  // later: the values are 1,3 and not 1,2,3.
  EXPECT_EQ(legacy.token("tok_all"), "1,3");
  EXPECT_TRUE(legacy.logged("MySQL1->ExecuteSQL:Reconnected"));
}

TEST_F(SqlScriptTest, StoredProcedureResultSetsAreReadSoLaterStatementsRun) {
  // A CALL answers with several result sets. All of them must be read before the connection
  // accepts another command, so the second CALL and the SELECT after it would fail if one were
  // left over.
  db().execute("CREATE PROCEDURE two_sets() BEGIN SELECT 1 AS a; SELECT 2 AS b; END");
  // Creating this procedure succeeds because the missing table is only looked up when the
  // procedure runs. The error therefore comes after a first, good result set.
  db().execute("CREATE PROCEDURE fails_late() BEGIN SELECT 1 AS a; SELECT * FROM no_such_table; END");
  EXPECT_TRUE(ExecuteSQL(legacy.host(), "CALL two_sets()" + kSep + "CALL two_sets()" + kSep + "SELECT 'after' AS tok_after").ok);
  EXPECT_EQ(legacy.token("tok_after"), "after");
  EXPECT_EQ(ScriptLog().back(), "MySQL1->ExecuteSQL:End");
  // An error in a later result set fails the statement and leaves the connection usable.
  SqlOutcome late = ExecuteSQL(legacy.host(), "CALL fails_late()" + kSep + "SELECT 'skipped' AS tok_skipped");
  EXPECT_FALSE(late.ok);
  EXPECT_NE(late.error.find("no_such_table"), std::string::npos) << late.error;
  EXPECT_FALSE(legacy.has_token("tok_skipped"));
  EXPECT_TRUE(ExecuteSQL(legacy.host(), "SELECT 'again' AS tok_again").ok);
  EXPECT_EQ(legacy.token("tok_again"), "again");
}

TEST_F(SqlScriptTest, HugeResultsArriveWhole) {
  // The first query sets tok_n once for each of 20000 rows, leaving the last value. The second
  // returns a single value of two million characters, which must not be cut.
  ExecuteSQL(legacy.host(), "SELECT seq AS tok_n FROM seq_1_to_20000" + kSep + "SELECT REPEAT('x', 2000000) AS tok_big");
  EXPECT_EQ(legacy.token("tok_n"), "20000");
  EXPECT_EQ(legacy.token("tok_big"), std::string(2000000, 'x'));
}

TEST_F(SqlScriptTest, ScriptStartedWhileRowsAreWalkedRunsOnTheSameConnection) {
  // Re-posted once, so it runs at the second pump: the first column's.
  int pumps = 0;
  // The task has to be a named std::function so that it can post itself again. It holds itself and
  // pumps by reference, so it must have run for the last time before this test returns. The first
  // run raises pumps to 1 and posts again; the second makes it 2 and starts the nested script.
  std::function<void()> task = [&] {
    if (++pumps < 2) return lw::EventLoop::instance().post(task);
    ExecuteSQL(legacy.host(), "SELECT 'n' AS tok_nested");
  };
  lw::EventLoop::instance().post(task);
  ExecuteSQL(legacy.host(), "SELECT 'a' AS tok_first, 'b' AS tok_second UNION SELECT 'c', 'd'");
  EXPECT_EQ(legacy.token("tok_nested"), "n");
  // The outer script carried on after the nested one and read its second row, whose values
  // replaced 'a' and 'b'.
  EXPECT_EQ(legacy.token("tok_first"), "c");
  EXPECT_EQ(legacy.token("tok_second"), "d");
  auto log = legacy.log_messages();
  std::vector<std::string> marks;
  for (const auto& m : log)
    if (m.rfind("MySQL1->", 0) == 0) marks.push_back(m);
  // The order shows the nesting: outer Start, nested Start, nested End, outer End.
  EXPECT_EQ(marks, (std::vector<std::string>{"MySQL1->ExecuteSQL:Start", "MySQL1->ExecuteSQL:Start",
                                             "MySQL1->ExecuteSQL:End", "MySQL1->ExecuteSQL:End"}));
}

TEST_F(SqlScriptTest, ExecSqlFileReadsTheIncludeFolderFirstThenTheHome) {
  // The include file starts with a UTF-8 byte order mark, and its two lines have no separator
  // between them, so they go to the server as one statement.
  legacy.home().write("include/a.sql", "\xEF\xBB\xBFSELECT 'inc' AS tok_where\nSELECT 1");
  legacy.home().write("a.sql", "SELECT 'home' AS tok_where");
  legacy.home().write("b.sql", "SELECT 'home b' AS tok_b");
  lw::ResetRunOutcome();
  try {
    ExecuteNative(legacy.host(), "execSQLFile=a.sql");
    ADD_FAILURE() << "a rejected statement answered success";
  } catch (const LegacyCommandError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("execSQLFile: You have an error in your SQL syntax", 0), 0u) << e.what();
  }
  EXPECT_TRUE(legacy.logged("SELECT 'inc' AS tok_where\r\nSELECT 1"));  // lines kept, trimmed end
  EXPECT_FALSE(legacy.has_token("tok_where"));                            // two lines, one bad statement
  EXPECT_EQ(legacy.memo_lines().at(0), "err");
  // Reported once, at the statement's file and line.
  ASSERT_EQ(lw::Failures().size(), 1u);
  EXPECT_EQ(lw::Failures()[0].place, "include/a.sql:1");
  legacy.home().write("include/a.sql", "SELECT 'inc' AS tok_where");
  ExecuteNative(legacy.host(), "execSQLFile=a.sql");
  EXPECT_EQ(legacy.token("tok_where"), "inc");
  ExecuteNative(legacy.host(), "execSQLFile=b.sql");
  EXPECT_EQ(legacy.token("tok_b"), "home b");
  // A file in neither folder runs nothing and is no success.
  lw::ResetRunOutcome();
  EXPECT_THROW(ExecuteNative(legacy.host(), "execSQLFile=none.sql"), LegacyCommandError);
  EXPECT_EQ(ScriptLog().back(), "ExecuteNative - Error execSQLFile: SQL script not found: include/none.sql");
  ASSERT_EQ(lw::Failures().size(), 1u);
  legacy.home().write("c.sql", "SELECT 1\n##############################\n\n\n  INSERT INTO nowhere VALUES (1)\n");
  lw::ResetRunOutcome();
  EXPECT_THROW(ExecuteNative(legacy.host(), "execSQLFile=c.sql"), LegacyCommandError);
  ASSERT_EQ(lw::Failures().size(), 1u);
  EXPECT_EQ(lw::Failures()[0].place, "c.sql:5");
  EXPECT_NE(lw::Failures()[0].message.find("SQL=INSERT INTO nowhere VALUES (1)"), std::string::npos);
}

TEST_F(SqlScriptTest, CmdExecSqlRunsThePlaceholderScriptWhichTheServerRejects) {
  // This command runs the fixed text StrSQL as its script. The log then holds Start, that text and
  // the Error line, which are the three entries the indexes below rely on.
  EXPECT_THROW(ExecuteNative(legacy.host(), "cmd=execSQL&tok_x=1"), LegacyCommandError);
  auto log = ScriptLog();
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[1], "StrSQL");
  EXPECT_TRUE(log[2].rfind("MySQL1->ExecuteSQL:Error ", 0) == 0 && log[2].ends_with(" SQL=StrSQL")) << log[2];
  EXPECT_EQ(legacy.memo_lines().at(0), "err");
}

// Uses no fixture, so no server is configured. ExecuteSQL then returns without an effect or a log
// entry, whereas execSQLFile must answer with an error.
TEST(SqlConnectionTest, WithoutConnectionScriptsDoNothingAndScriptFilesFail) {
  lwtest::LegacyHome legacy;
  ExecuteSQL(legacy.host(), "SELECT 'a' AS tok_a");
  EXPECT_FALSE(legacy.has_token("tok_a"));
  EXPECT_TRUE(legacy.log_messages().empty());
  OpenDatabase(legacy.host());  // no host name: nothing opened
  EXPECT_FALSE(legacy.app().database);

  // A page that asks for a script file hears that nothing ran, and the run
  // counts it, whatever the letter case of the command's name.
  legacy.home().write("include/a.sql", "SELECT 'a' AS tok_a");
  lw::ResetRunOutcome();
  // The second request shows the order of the checks: there is no database either, but the missing
  // file is reported first. The message spells the command's name the same way however the request
  // wrote it.
  const std::pair<const char*, const char*> cases[] = {
      {"execSQLFile=a.sql", "execSQLFile: no database configured ([database] HostName)"},
      {"cmd=1&execsqlfile=none.sql", "execSQLFile: SQL script not found: include/none.sql"},
  };
  for (const auto& [request, reason] : cases) {
    try {
      ExecuteNative(legacy.host(), request);
      ADD_FAILURE() << request << " answered as run";
    } catch (const LegacyCommandError& e) {
      EXPECT_EQ(std::string(e.what()), reason);
    }
    // Failures pile up over both requests, so the newest is the last one, and the total is checked
    // after the loop.
    EXPECT_EQ(lw::Failures().back().place, "ExecuteNative");
    EXPECT_EQ(lw::Failures().back().message, reason);
    EXPECT_EQ(legacy.memo_lines().at(0), "err");
  }
  EXPECT_EQ(lw::Failures().size(), 2u);
  EXPECT_FALSE(legacy.has_token("tok_a"));
}

TEST(SqlConnectionTest, FailedConnectionThrowsTheDriverMessageWithoutThePassword) {
  lwtest::LegacyHome legacy;
  auto& server = lwtest::MariaDbServer::shared();
  Settings& s = legacy.app().settings;
  server.configure(s, "");
  // Set after configure, which would otherwise put the working password back.
  s.DbPassword = "wrong-Secret-42";
  try {
    OpenDatabase(legacy.host());
    FAIL() << "connected with a wrong password";
  } catch (const lw::DatabaseError& e) {
    EXPECT_NE(std::string(e.what()).find("Access denied"), std::string::npos) << e.what();
    EXPECT_EQ(std::string(e.what()).find("wrong-Secret-42"), std::string::npos);
  }
  // With the right password restored, the second attempt can fail only because of the port.
  s.DbPassword = server.password();
  s.DbPort = 1;  // nothing listens
  EXPECT_THROW(OpenDatabase(legacy.host()), lw::DatabaseError);
  EXPECT_FALSE(legacy.app().database);
}

// With SSL=1 the connection is encrypted and the server must show a
// certificate from the configured CA; one from another CA is refused, never
// used unverified or in plain text.
TEST(SqlConnectionTest, TlsConnectsOnlyToAServerWhoseCertificateTheCaSigned) {
  auto& server = lwtest::MariaDbServer::shared();
  if (server.ca_file().empty()) GTEST_SKIP() << "the configured server is not ours; its TLS set-up is unknown";
  lwtest::LegacyHome legacy;
  Settings& s = legacy.app().settings;
  server.configure(s, "");
  s.DbSsl = 1;
  s.DbCAFile = server.ca_file();
  OpenDatabase(legacy.host());
  ASSERT_TRUE(legacy.app().database);
  // The status row is a name and a value, and the value is empty on an unencrypted connection.
  auto rows = legacy.app().database->query("SHOW SESSION STATUS LIKE 'Ssl_version'").rows;
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_NE(rows[0][1], "");
  // Drops the first connection, so the check at the end speaks only of the second attempt.
  legacy.app().database.reset();

  s.DbCAFile = server.other_ca_file();
  try {
    OpenDatabase(legacy.host());
    FAIL() << "connected to a server whose certificate the CA did not sign";
  } catch (const lw::DatabaseError& e) {
    EXPECT_NE(std::string(e.what()).find("certificate"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(legacy.app().database);
}

}  // namespace

namespace {

TEST(SqlConnectionTest, ConstructionGoesOnPastAConnectionThatFails) {
  lw::ResetRunOutcome();
  lwtest::TempHome home;
  // Nothing is expected to listen on port 1, so the connection fails at once. Port 0 for the HTTP
  // server lets the system choose a free one, which is why only a port above zero is checked
  // later.
  home.write_config(
      "[Browser]\nSaveLog=1\n[database]\nHostName=127.0.0.1\nPort=1\nUserName=u\nPassword=Secret-9x\n"
      "[HTTPServer]\nPort=0\n");
  Host host;
  host.construct(home.path());
  const std::string log = home.log_text();
  // The failure has to appear twice, in the log and among the run's failures, and the password in
  // neither.
  EXPECT_NE(log.find("TForm1 - Error Can't connect to server on '127.0.0.1'"), std::string::npos) << log;
  EXPECT_EQ(log.find("Secret-9x"), std::string::npos);
  EXPECT_FALSE(host.database);
  const auto failures = lw::Failures();
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].kind, lw::ExitStatus::kRunHadFailures);
  EXPECT_EQ(failures[0].place, "config.ini [database]");
  EXPECT_EQ(failures[0].message.rfind("cannot connect to 127.0.0.1:1: Can't connect to server on '127.0.0.1'", 0), 0u)
      << failures[0].message;
  EXPECT_EQ(failures[0].message.find("Secret-9x"), std::string::npos);
  // The endpoint has a scope of its own and still listens.
  ASSERT_TRUE(host.endpoint.serving());
  EXPECT_GT(host.endpoint.port(), 0);
  EXPECT_NE(log.find("HTTPServer:Active"), std::string::npos) << log;
}

}  // namespace
