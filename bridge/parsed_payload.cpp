#include "bridge/parsed_payload.h"

ParsedPayload::ParsedPayload(const ParsedPayload& other)
    : ok(other.ok),
      id(other.id),
      method(other.method),
      params(other.params ? std::make_unique<Json>(*other.params) : nullptr),
      paramsText(other.paramsText) {}

ParsedPayload& ParsedPayload::operator=(const ParsedPayload& other) {
  if (this != &other) {
    ParsedPayload copy(other);
    *this = std::move(copy);
  }
  return *this;
}

const Json* ParsedPayload::ParamValue(const char* name) const {
  if (!params) return nullptr;
  const auto it = params->find(name);
  return it == params->end() ? nullptr : &*it;
}

std::string ParsedPayload::Param(const char* name) const {
  const Json* value = ParamValue(name);
  return value ? JsonText(*value) : std::string();
}

ParsedPayload ParsePayload(std::string_view payload) {
  ParsedPayload p;
  std::optional<Json> root = ParseJson(payload);
  if (!root || !root->is_object()) return p;
  p.id = MemberText(*root, "id");
  p.method = MemberText(*root, "method");
  const auto it = root->find("params");
  if (it != root->end()) {
    p.paramsText = it->dump(-1, ' ', false, Json::error_handler_t::replace);
    if (it->is_object()) p.params = std::make_unique<Json>(std::move(*it));
  }
  p.ok = true;
  return p;
}
