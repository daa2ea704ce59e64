#pragma once
// One prompt to the chat-completions service; the answer goes into tokens
// (tok_ChatGPT_Response*) and a file of its own under log_chatgpt/.
// Window thread; blocks it until the service answers or a time-out passes.
#include <string>

#include "legacy/legacy_host.h"

// Never throws; failures are logged as "ChatGPT1:Error0 ..." / "ChatGPT1:Error1 ...".
void CallChatGPT(const LegacyHost& host, const std::string& prompt);

// The text rules around the call, exposed for their own tests.
// "||" -> "#", "[[" -> "<", "]]" -> ">"; CR LF becomes LF.
std::string ConvertChatPrompt(const std::string& prompt);
// LF -> "\n" (two characters), "#" -> "||", "<" -> "[[", ">" -> "]]".
std::string ConvertChatAnswer(const std::string& content);
// The JSON string escapes of `text` (\" \\ \/ \b \f \n \r \t \uXXXX) read as
// the characters they stand for; any other backslash stays as it is.
std::string DecodeJsonEscapes(const std::string& text);
// {"model":...,"messages":[{"role":"user","content":...}]} as UTF-8 JSON,
// the prompt's JSON escapes decoded first.
std::string BuildChatRequestBody(const std::string& model, const std::string& convertedPrompt);
