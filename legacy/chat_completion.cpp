#include "legacy/chat_completion.h"

#include <fstream>
#include <stdexcept>

#include "base/json_text.h"
#include "base/log.h"
#include "base/run_outcome.h"
#include "base/tokens.h"
#include "legacy/legacy_text.h"
#include "platform/http_post.h"

namespace {

// The log shows line breaks of the prompt as "\n", one line per call.
std::string LogFormOfPrompt(const std::string& converted) { return ReplaceAll(converted, "\n", "\\n"); }

// Text of a top-level member for its token: objects and arrays give "".
std::string MemberTokenText(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_object() || v.is_array()) return "";
  return v.dump();  // numbers as written, true, false, null
}

std::string ContentText(const Json& v) {
  return v.is_string() ? v.get<std::string>() : v.dump();
}

const Json& ChoiceContent(const Json& answer) {
  auto choices = answer.find("choices");
  if (choices != answer.end() && choices->is_array() && !choices->empty()) {
    const Json& first = (*choices)[0];
    auto message = first.is_object() ? first.find("message") : first.end();
    if (message != first.end() && message->is_object()) {
      auto content = message->find("content");
      if (content != message->end()) return *content;
    }
  }
  throw std::runtime_error("the answer has no choices[0].message.content");
}

// The id comes from the service; it must not steer the file elsewhere.
std::string FileNameSafe(const std::string& text) {
  std::string out = text;
  for (char& c : out) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                c == '-' || c == '_' || c == '.';
    if (!keep) c = '_';
  }
  return out;
}

// "yyyymmddhhnnsszzz" local time.
std::string CompactTimeStamp() {
  std::string out;
  for (char c : LogTimeStamp())
    if (c >= '0' && c <= '9') out += c;
  return out;
}

void WriteChatLog(const LegacyHost& host, const std::string& responseText) {
  std::string path = host.home.chat_log + "ChatGPT_" + FileNameSafe(GetToken(host.tokens(), "tok_ChatGPT_Response_id")) +
                     "_" + CompactTimeStamp() + ".txt";
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << responseText << "\r\n";
  out.close();
  if (!out) throw std::runtime_error("cannot write the chat log file " + path);
}

std::string PostToService(const LegacyHost& host, const std::string& body) {
  const ChatSettings s = host.chat_settings();
  const ChatTimeouts& timeouts = host.chat_timeouts;
  lw::HttpPostOptions options;
  options.headers = {"User-Agent: Forgebench", "Content-Type: application/json",
                     "Accept: application/json", "Authorization: Bearer " + s.api_key,
                     "Expect:"};
  options.ca_file = s.ca_file;
  options.connect_timeout_ms = timeouts.connect_ms;
  options.total_timeout_ms = timeouts.total_ms;
  lw::HttpPostResponse response =
      lw::HttpsPost("https://" + s.host + "/v1/chat/completions", body, options);
  // An error status carries no answer: its body (which may echo parts of the
  // key) is neither stored nor logged.
  if (response.status < 200 || response.status > 299)
    throw std::runtime_error("HTTP status " + std::to_string(response.status));
  return response.body;
}

void StoreAnswer(const LegacyHost& host, const std::string& answer) {
  Json parsed = Json::parse(answer);
  if (!parsed.is_object()) throw std::runtime_error("the answer is not a JSON object");
  for (const auto& [name, value] : parsed.items())
    SetToken(host.tokens(), "tok_ChatGPT_Response_" + name, MemberTokenText(value));
  SetToken(host.tokens(), "tok_ChatGPT_Response_content", ConvertChatAnswer(ContentText(ChoiceContent(parsed))));
  std::string whole = ReplaceAll(answer, "\n", "\\n");
  SetToken(host.tokens(), "tok_ChatGPT_Response", whole);
  WriteChatLog(host, whole);
}

}  // namespace

std::string ConvertChatPrompt(const std::string& prompt) {
  std::string s = ReplaceAll(prompt, "\r\n", "\n");
  s = ReplaceAll(s, "||", "#");
  s = ReplaceAll(s, "[[", "<");
  return ReplaceAll(s, "]]", ">");
}

std::string ConvertChatAnswer(const std::string& content) {
  std::string s = ReplaceAll(content, "\n", "\\n");
  s = ReplaceAll(s, "#", "||");
  s = ReplaceAll(s, "<", "[[");
  return ReplaceAll(s, ">", "]]");
}

std::string DecodeJsonEscapes(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    const char c = text[i + 1];
    const char* simple = nullptr;
    switch (c) {
      case '"': simple = "\""; break;
      case '\\': simple = "\\"; break;
      case '/': simple = "/"; break;
      case 'b': simple = "\b"; break;
      case 'f': simple = "\f"; break;
      case 'n': simple = "\n"; break;
      case 'r': simple = "\r"; break;
      case 't': simple = "\t"; break;
    }
    if (simple) {
      out += simple;
      ++i;
      continue;
    }
    // \uXXXX, with its low surrogate when it has one; the JSON reader does
    // the UTF-16 arithmetic.
    size_t len = c == 'u' && i + 6 <= text.size() ? 6 : 0;
    if (len && i + 12 <= text.size() && text.compare(i + 6, 2, "\\u") == 0) len = 12;
    Json decoded;
    while (len > 0) {
      decoded = Json::parse("\"" + text.substr(i, len) + "\"", nullptr, false);
      if (!decoded.is_discarded()) break;
      len = len == 12 ? 6 : 0;
    }
    if (len == 0) {
      out += text[i];  // not an escape: the backslash stands for itself
      continue;
    }
    out += decoded.get<std::string>();
    i += len - 1;
  }
  return out;
}

std::string BuildChatRequestBody(const std::string& model, const std::string& convertedPrompt) {
  // The prompt's backslash sequences were written as JSON escapes (the
  // service once read the prompt pasted into the body as it stood); the
  // writer below escapes whatever they decode to.
  Json body = {{"model", model},
               {"messages", Json::array({Json{{"role", "user"}, {"content", DecodeJsonEscapes(convertedPrompt)}}})}};
  // Bytes that are not UTF-8 (a column of another character set) become
  // U+FFFD instead of failing the call.
  return body.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void CallChatGPT(const LegacyHost& host, const std::string& prompt) {
  std::string converted, answer;
  bool posting = false;
  try {
    WriteLog("ChatGPT1:Start");
    converted = ConvertChatPrompt(prompt);
    WriteLog("ChatGPT1:SQL1=" + LogFormOfPrompt(converted));
    std::string body = BuildChatRequestBody(host.chat_settings().model, converted);
    WriteLog("ChatGPT1:1_2");
    WriteLog("ChatGPT1:1_3");
    posting = true;
    answer = PostToService(host, body);
    StoreAnswer(host, answer);
  } catch (const std::exception& e) {
    std::string tag = posting ? "ChatGPT1:Error0" : "ChatGPT1:Error1";
    WriteLog(tag + " Res=" + answer);
    WriteLog(tag + " " + e.what() + " SQL=" + LogFormOfPrompt(converted));
    lw::ReportFailure(lw::ExitStatus::kRunHadFailures, "ChatGPT", std::string("chat call failed: ") + e.what());
  }
}
