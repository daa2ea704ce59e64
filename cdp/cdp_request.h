#pragma once
// The text of one CDP request, framed in one place: id, sessionId, method,
// params, in that order. The host has always sent a few spellings of that
// frame, and the request texts it sends are part of what it promises, so
// each caller names the spelling it sends rather than writing the frame.
// The params are written straight into the text: a long script is copied
// once, not once into params and again into the frame.
#include <cstddef>
#include <string>
#include <string_view>

enum class RequestSpacing {
  kCompact,            // {"id":1,"sessionId":"S","method":"M","params":{}}
  kSpaced,             // {"id":1, "sessionId":"S", "method":"M", "params":{}}
  kWide,               // {  "id":1,  "sessionId":"S",  "method":"M",  "params":{}}
  kSpaceBeforeMethod,  // {"id":1,"sessionId":"S", "method":"M","params":{}}
};

class CdpRequest {
 public:
  // An empty `session` makes a request to the browser itself (no sessionId).
  // `params_size` is what the caller expects to write, to reserve once.
  CdpRequest(int id, std::string_view method, std::string_view session,
             RequestSpacing spacing = RequestSpacing::kCompact, std::size_t params_size = 0);

  int id() const { return id_; }
  // The method as the text carries it (JSON-escaped), for messages.
  std::string_view method() const { return std::string_view(text_).substr(method_at_, method_size_); }

  // Sets the params to the JSON object `object`.
  CdpRequest&& params(std::string_view object) &&;
  CdpRequest& params(std::string_view object) &;
  // Where the caller writes the params object itself; the member's name is
  // written on the first call. Not after text().
  std::string& params_text();

  // The whole request, closed. The request is not written to any more.
  const std::string& text();

 private:
  std::string text_;
  std::size_t method_at_ = 0;  // where the method's characters lie in text_
  std::size_t method_size_ = 0;
  int id_;
  RequestSpacing spacing_;
  bool has_params_ = false;
  bool closed_ = false;
};
