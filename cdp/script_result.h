#pragma once
// What a script evaluated in the page answered: its value as text, or why
// it failed.
#include <stdexcept>
#include <string>

#include "cdp/cdp_message.h"

// A script evaluated in the page threw (or its promise was rejected), or no
// answer came. what() is the log text: "JS exception: " and the response,
// or the time-out's sentence; reason() is what a user needs to hear, such
// as "SyntaxError: Unexpected number".
class ScriptError : public std::runtime_error {
 public:
  ScriptError(const std::string& what, std::string reason)
      : std::runtime_error(what), reason_(std::move(reason)) {}
  const std::string& reason() const { return reason_; }

 private:
  std::string reason_;
};

// The user's sentence for a Runtime.evaluate response with exceptionDetails:
// the first line of the exception's description, else the details' text
// with the thrown value; "" when the response holds no exception.
std::string ScriptExceptionReason(const std::string& response);

// The rendered result of a Runtime.evaluate reply (returnByValue): strings
// as they are, numbers and booleans as JSON, null as "", objects as
// "[object]". Throws ScriptError for a reply with exceptionDetails.
std::string EvaluationResult(const CdpMessage& reply);
