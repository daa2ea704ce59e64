// The chat-completion call against a loopback HTTPS stub with a test CA:
// the request as sent, the answer tokens, the chat log file, every failure
// path, the time-out, and that the key never shows outside its header.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/json_text.h"
#include "legacy/chat_completion.h"
#include "legacy/legacy_text.h"
#include "legacy/sql_script.h"
#include "support/https_stub.h"
#include "support/legacy_home.h"
#include "support/mariadb_server.h"

namespace fs = std::filesystem;

namespace {

// Distinctive enough that finding it in a log, token or file can only mean the key leaked there.
const std::string kKey = "sk-test-SECRET-7f3a9";

// In this raw string the \n inside content is a two-character JSON escape, while the breaks
// between members are real line feeds. The tests rely on both kinds, and on <, > and #, which the
// answer conversion rewrites.
const std::string kAnswer = R"({
  "id": "chatcmpl-42",
  "object": "chat.completion",
  "created": 1700000000,
  "model": "gpt-test",
  "choices": [{"index": 0, "message": {"role": "assistant", "content": "a<b>#c\nnext"}}],
  "usage": {"total_tokens": 9}
})";

// Gives each test its own host and its own HTTPS stub, already wired together and answering with
// success. Tests change the stub or the settings before they call CallChatGPT, then look at
// tokens, log messages and chat files.
class ChatCompletionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Settings& s = legacy.app().settings;
    s.ChatApiKey = kKey;
    s.ChatModel = "gpt-test";
    s.ChatHost = stub.host();
    s.ChatCAFile = stub.ca_file();
    legacy.app().legacy.chat_timeouts = {5000, 20000};
    stub.answer(200, kAnswer);
  }

  // Leaves out the folder's .keep file, so an empty result means no chat was logged. The directory
  // order is unspecified; tests that use files[0] first assert that there is exactly one.
  std::vector<fs::path> ChatFiles() {
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(legacy.home().path() + "log_chatgpt"))
      if (e.path().filename() != ".keep") files.push_back(e.path());
    return files;
  }

  // Everything the host wrote that a person could read.
  std::string EverythingWritten() {
    // Gathers the log, the memo, the chat files and the token lines, so that one search for kKey
    // covers them all.
    std::string all = legacy.home().log_text() + legacy.memo_text();
    for (const auto& f : ChatFiles()) all += legacy.home().read(fs::relative(f, legacy.home().path()).string());
    for (const auto& line : legacy.app().tokens->lines()) all += line;
    return all;
  }

  // Looks at the last two log messages only, so it can be used after each call in a loop. The
  // prompt must have been "hi", since the final check expects it as the SQL text. The message is
  // compared by its start because its tail may carry details that vary.
  void ExpectFailure(const std::string& tag, const std::string& res, const std::string& messageStart) {
    auto log = legacy.log_messages();
    // Guards the size() - 2 index below; a failed ASSERT leaves this helper, not the calling test.
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[log.size() - 2], "ChatGPT1:" + tag + " Res=" + res);
    EXPECT_EQ(log.back().rfind("ChatGPT1:" + tag + " " + messageStart, 0), 0u) << log.back();
    EXPECT_TRUE(log.back().ends_with(" SQL=hi")) << log.back();
  }

  lwtest::LegacyHome legacy;
  lwtest::HttpsStub stub;
};

// Prompts turn [[ ]] into < >, || into # and CRLF into LF; answers go the other way and store a
// line feed as a backslash and n. A backslash sequence in a prompt passes this step untouched and
// is decoded later, when the request body is built.
TEST(ChatTextTest, PromptAndAnswerConversions) {
  EXPECT_EQ(ConvertChatPrompt("[[b]] || x\r\ny\nz \\n \"q\""), "<b> # x\ny\nz \\n \"q\"");
  EXPECT_EQ(ConvertChatAnswer("a<b>#c\nd"), "a[[b]]||c\\nd");
  // What the service answered can go back into a prompt unchanged.
  EXPECT_EQ(ConvertChatPrompt(ConvertChatAnswer("<p>#1</p>")), "<p>#1</p>");
  auto body = ParseJson(BuildChatRequestBody("m", "say \"hi\"\n\\x \x01"));
  ASSERT_TRUE(body);
  EXPECT_EQ(body->dump(), R"({"model":"m","messages":[{"role":"user","content":"say \"hi\"\n\\x \u0001"}]})");
}

TEST(ChatTextTest, PromptBackslashSequencesAreReadAsJsonEscapes) {
  struct Case {
    std::string prompt, content;
  } cases[] = {
      {R"(a\nb)", "a\nb"},
      {R"(say \"hi\")", "say \"hi\""},
      {R"(\\n \/ \t\r\b\f)", "\\n / \t\r\b\f"},
      {R"(\u65e5\u672C \ud83d\ude00)", "\xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80"},
      // Not JSON escapes: the backslash stands for itself.
      {R"(C:\x \q \u12 \ud800x end\)", R"(C:\x \q \u12 \ud800x end\)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DecodeJsonEscapes(c.prompt), c.content) << c.prompt;
    // The same text must come out of a parsed request body, which shows that decoding and JSON
    // escaping neither double nor drop a backslash.
    auto body = ParseJson(BuildChatRequestBody("m", c.prompt));
    ASSERT_TRUE(body) << c.prompt;
    EXPECT_EQ((*body)["messages"][0]["content"], c.content);
  }
}

TEST_F(ChatCompletionTest, AnswerBecomesTokensAndAChatLogFile) {
  // An old value is planted so that the check on usage below can tell a removed token from one
  // that was never set.
  legacy.app().tokens->set("tok_ChatGPT_Response_usage", "old");
  CallChatGPT(legacy.host(), "Tell [[b]] || me\r\nmore \"quoted\" \\n");

  auto req = stub.last_request();
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.path, "/v1/chat/completions");
  EXPECT_EQ(req.authorization, "Bearer " + kKey);
  EXPECT_EQ(req.content_type, "application/json");
  EXPECT_EQ(req.accept, "application/json");
  EXPECT_EQ(req.user_agent, "Forgebench");
  auto body = ParseJson(req.body);
  ASSERT_TRUE(body) << req.body;
  EXPECT_EQ((*body)["model"], "gpt-test");
  EXPECT_EQ((*body)["messages"][0]["role"], "user");
  // The prompt's \n is the JSON escape it was written as.
  EXPECT_EQ((*body)["messages"][0]["content"], "Tell <b> # me\nmore \"quoted\" \n");

  EXPECT_EQ(legacy.token("tok_ChatGPT_Response_id"), "chatcmpl-42");
  EXPECT_EQ(legacy.token("tok_ChatGPT_Response_object"), "chat.completion");
  EXPECT_EQ(legacy.token("tok_ChatGPT_Response_created"), "1700000000");
  EXPECT_EQ(legacy.token("tok_ChatGPT_Response_model"), "gpt-test");
  // The choices array leaves a token that exists with empty text, so presence and value are
  // checked apart.
  EXPECT_TRUE(legacy.has_token("tok_ChatGPT_Response_choices"));
  EXPECT_EQ(legacy.token("tok_ChatGPT_Response_choices"), "");
  EXPECT_FALSE(legacy.has_token("tok_ChatGPT_Response_usage"));  // emptied, so removed
  EXPECT_EQ(legacy.token("tok_ChatGPT_Response_content"), "a[[b]]||c\\nnext");
  // Only the real line feeds are replaced, which puts the whole answer on one line. The \n already
  // inside content stays as it was, so the two can no longer be told apart.
  const std::string whole = legacy.token("tok_ChatGPT_Response");
  EXPECT_EQ(whole, ReplaceAll(kAnswer, "\n", "\\n"));

  auto files = ChatFiles();
  ASSERT_EQ(files.size(), 1u);
  const std::string name = files[0].filename().string();
  EXPECT_EQ(name.rfind("ChatGPT_chatcmpl-42_", 0), 0u) << name;
  // After the 20 characters of the prefix come 17 that change from run to run and a 4-character
  // ending, 41 in all; only their number is checked.
  EXPECT_EQ(name.size(), std::string("ChatGPT_chatcmpl-42_").size() + 17 + 4) << name;
  EXPECT_EQ(legacy.home().read("log_chatgpt/" + name), whole + "\r\n");

  auto log = legacy.log_messages();
  // The logged prompt is the converted one, before its escapes are decoded: its real line break is
  // written as \n and looks the same as the \n the prompt already had.
  EXPECT_EQ(log, (std::vector<std::string>{"ChatGPT1:Start", "ChatGPT1:SQL1=Tell <b> # me\\nmore \"quoted\" \\n",
                                           "ChatGPT1:1_2", "ChatGPT1:1_3"}));
  EXPECT_EQ(EverythingWritten().find(kKey), std::string::npos);
}

// With an HTTP error status Res stays empty, so the 401 body, which repeats the key, does not
// reach the log. With status 200 the body is logged, and members read before the missing content
// was noticed keep their tokens: "error":null still makes one, and x2 sets both id and choices.
TEST_F(ChatCompletionTest, FailedAnswersLogError0AndKeepTokensAlreadySet) {
  struct Case {
    int status;
    std::string body;
    std::string res;           // the Res= text logged
    std::string message;       // start of the failure's message
    std::vector<std::string> tokensSet;
  } cases[] = {
      {401, R"({"error":{"message":"Incorrect API key provided: )" + kKey + R"("}})", "", "HTTP status 401", {}},
      {500, "oops", "", "HTTP status 500", {}},
      {200, "not json at all", "not json at all", "[json.exception.parse_error", {}},
      {200, "[1,2]", "[1,2]", "the answer is not a JSON object", {}},
      {200, R"({"id":"x1","error":null})", R"({"id":"x1","error":null})", "the answer has no choices",
       {"tok_ChatGPT_Response_id", "tok_ChatGPT_Response_error"}},
      {200, R"({"id":"x2","choices":[{"message":{}}]})", R"({"id":"x2","choices":[{"message":{}}]})",
       "the answer has no choices", {"tok_ChatGPT_Response_id", "tok_ChatGPT_Response_choices"}},
  };
  for (const auto& c : cases) {
    // Emptying the store for each case lets the names be compared exactly and in order; tok_keep
    // shows that a failed call leaves unrelated tokens alone.
    legacy.app().tokens->lines().clear();
    legacy.app().tokens->set("tok_keep", "1");
    stub.answer(c.status, c.body);
    CallChatGPT(legacy.host(), "hi");
    ExpectFailure("Error0", c.res, c.message);
    std::vector<std::string> names;
    for (const auto& line : legacy.app().tokens->lines()) names.push_back(TokenStore::name_of(line));
    std::vector<std::string> expected = {"tok_keep"};
    expected.insert(expected.end(), c.tokensSet.begin(), c.tokensSet.end());
    EXPECT_EQ(names, expected) << c.body;
  }
  // Checked after the loop, so it holds for all the failed cases together.
  EXPECT_TRUE(ChatFiles().empty());
  EXPECT_EQ(EverythingWritten().find(kKey), std::string::npos);
}

// A content of null counts as an answer and is logged to a file, unlike a message with no content
// member, which fails.
TEST_F(ChatCompletionTest, ContentNullIsStoredAsText) {
  stub.answer(200, R"({"id":"n1","choices":[{"message":{"content":null}}]})");
  CallChatGPT(legacy.host(), "hi");
  EXPECT_EQ(legacy.token("tok_ChatGPT_Response_content"), "null");
  EXPECT_EQ(ChatFiles().size(), 1u);
}

// The id becomes part of the file name, so its slashes are turned into underscores: "../../escape"
// gives ".._.._escape" and stays one name inside log_chatgpt.
TEST_F(ChatCompletionTest, AnIdCannotMoveTheChatLogFileElsewhere) {
  stub.answer(200, R"({"id":"../../escape","choices":[{"message":{"content":"c"}}]})");
  CallChatGPT(legacy.host(), "hi");
  auto files = ChatFiles();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].filename().string().rfind("ChatGPT_.._.._escape_", 0), 0u) << files[0];
  EXPECT_FALSE(fs::exists(legacy.home().path() + "escape"));
}

// The shorter limits keep the test quick. No body ever arrived, so Res is empty.
TEST_F(ChatCompletionTest, AnUnansweredCallEndsAtTheTimeOut) {
  stub.never_answer();
  legacy.app().legacy.chat_timeouts = {2000, 1500};
  CallChatGPT(legacy.host(), "hi");
  ExpectFailure("Error0", "", "Operation timed out");
}

TEST_F(ChatCompletionTest, AServerOutsideTheTrustedCaIsRefused) {
  legacy.app().settings.ChatCAFile = stub.other_ca_file();
  CallChatGPT(legacy.host(), "hi");
  ExpectFailure("Error0", "", "SSL certificate problem");
  // No request counted means the TLS handshake failed before the header with the key was sent.
  EXPECT_EQ(stub.requests(), 0);
}

TEST_F(ChatCompletionTest, NothingListeningIsAFailureNotAHang) {
  legacy.app().settings.ChatHost = "127.0.0.1:1";
  CallChatGPT(legacy.host(), "hi");
  ExpectFailure("Error0", "", "Failed to connect");
}

// The script holds two statements split by the comment line. The first row's placeholder is filled
// in before its query runs, when no answer exists yet, so tok_after is empty; the second statement
// is expanded after the call and sees the answer.
TEST_F(ChatCompletionTest, ChatColumnOfASqlRowCallsTheServiceBeforeTheNextColumn) {
  lwtest::ScratchDatabase scratch;
  // The settings must name the scratch database before OpenDatabase uses them.
  lwtest::MariaDbServer::shared().configure(legacy.app().settings, scratch.name());
  OpenDatabase(legacy.host());
  stub.answer(200, kAnswer);
  ExecuteSQL(legacy.host(), "SELECT 'Sum [[x]]' AS cmd_ChatGPT, '<#tok_ChatGPT_Response_content>' AS tok_after\r\n"
             "/*------------------------------*/\r\n"
             "SELECT '<#tok_ChatGPT_Response_content>' AS tok_next");
  EXPECT_EQ((*ParseJson(stub.last_request().body))["messages"][0]["content"], "Sum <x>");
  // Columns of one row are expanded with the query, before the call.
  EXPECT_EQ(legacy.token("tok_after"), "");
  // The answer's stored "\n" reaches the server as a line break, as it always read it.
  EXPECT_EQ(legacy.token("tok_next"), "a[[b]]||c\nnext");
  EXPECT_EQ(ChatFiles().size(), 1u);
}

}  // namespace
