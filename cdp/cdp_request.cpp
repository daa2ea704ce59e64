/*
 * Builds one request as a single growing string. The constructor writes the id, the session if
 * there is one, and the method; params_text() opens the params member, and text() adds the closing
 * brace. Both look at flags, so the member name and the brace are written once however often they
 * are called.
 */
#include "cdp/cdp_request.h"

#include <stdexcept>

#include "cdp/message_text.h"

namespace {

struct Separators {
  std::string_view open;     // before "id"
  std::string_view session;  // before "sessionId"
  std::string_view method;   // before "method"
  std::string_view params;   // before "params"
};

Separators SeparatorsOf(RequestSpacing spacing) {
  switch (spacing) {
    case RequestSpacing::kCompact: return {"{", ",", ",", ","};
    case RequestSpacing::kSpaced: return {"{", ", ", ", ", ", "};
    case RequestSpacing::kWide: return {"{  ", ",  ", ",  ", ",  "};
    case RequestSpacing::kSpaceBeforeMethod: return {"{", ",", ", ", ","};
  }
  // Reached only by a value outside the enum, which is then spelled as kCompact.
  return {"{", ",", ",", ","};
}

// The frame around the params, without them: what every request adds.
constexpr std::size_t kFrameSize = 64;

}  // namespace

CdpRequest::CdpRequest(int id, std::string_view method, std::string_view session, RequestSpacing spacing,
                       std::size_t params_size)
    : id_(id), spacing_(spacing) {
  const Separators sep = SeparatorsOf(spacing);
  text_.reserve(kFrameSize + method.size() + session.size() + params_size);
  text_ += sep.open;
  text_ += "\"id\":";
  text_ += std::to_string(id);
  if (!session.empty()) {
    text_ += sep.session;
    text_ += "\"sessionId\":";
    AppendJsonQuoted(text_, session);
  }
  text_ += sep.method;
  text_ += "\"method\":";
  // The offset skips the opening quote and the size below leaves out the closing one: after
  // {"id":7,"method":"Page.enable" they are 18 and 11.
  method_at_ = text_.size() + 1;
  AppendJsonQuoted(text_, method);
  method_size_ = text_.size() - 1 - method_at_;
}

std::string& CdpRequest::params_text() {
  // Anything appended after the closing brace would no longer be valid JSON.
  if (closed_) throw std::logic_error("CdpRequest: params written after the request was closed");
  if (!has_params_) {
    text_ += SeparatorsOf(spacing_).params;
    text_ += "\"params\":";
    has_params_ = true;
  }
  return text_;
}

// Appends as it stands, so call it once per request, with a complete object.
CdpRequest& CdpRequest::params(std::string_view object) & {
  params_text() += object;
  return *this;
}

CdpRequest&& CdpRequest::params(std::string_view object) && {
  params_text() += object;
  return std::move(*this);
}

const std::string& CdpRequest::text() {
  if (!closed_) {
    text_ += '}';
    closed_ = true;
  }
  return text_;
}
