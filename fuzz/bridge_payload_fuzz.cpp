// Bridge payloads straight from page script: any text is read without
// throwing; a JSON object is accepted exactly when it is one; params
// rendered to be handed on (raw CDP calls) are always JSON again.
#include <string>

#include "base/json_text.h"
#include "bridge/parsed_payload.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view payload = fuzz::Bytes(data, size);
  const ParsedPayload p = ParsePayload(payload);

  FUZZ_CHECK(p.tooDeep == NestedDeeperThan(payload, kMaxJsonDepth));
  if (p.tooDeep) {
    FUZZ_CHECK(!p.ok);
    return 0;
  }
  // The library's reader stops at a NUL byte; such text is no JSON at all.
  const bool isObject = payload.find('\0') == std::string_view::npos &&
                        Json::accept(payload.begin(), payload.end()) &&
                        Json::parse(payload.begin(), payload.end()).is_object();
  FUZZ_CHECK(p.ok == isObject);
  if (!p.ok) return 0;

  const Json root = Json::parse(payload.begin(), payload.end());
  FUZZ_CHECK(p.id == MemberText(root, "id"));
  FUZZ_CHECK(p.method == MemberText(root, "method"));
  const auto params = root.find("params");
  FUZZ_CHECK((p.params != nullptr) == (params != root.end() && params->is_object()));
  if (p.params) FUZZ_CHECK(ParseJson(p.params->dump(-1, ' ', false, Json::error_handler_t::replace)).has_value());

  // A copy owns params of its own and reads the same.
  const ParsedPayload copy = p;
  FUZZ_CHECK(copy.id == p.id && copy.method == p.method);
  if (p.params) {
    FUZZ_CHECK(copy.params.get() != p.params.get() && *copy.params == *p.params);
    for (const auto& [key, value] : p.params->items()) FUZZ_CHECK(copy.Param(key.c_str()) == JsonText(value));
  }
  return 0;
}
