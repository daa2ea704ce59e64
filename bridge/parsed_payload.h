#pragma once
// One bridge request as read from the nativeHost binding payload.
#include <memory>
#include <string>
#include <string_view>

#include "base/json_text.h"

struct ParsedPayload {
  bool ok = false;             // the payload was a JSON object; the rest is meaningful only then
  bool tooDeep = false;        // refused unparsed: nested deeper than kMaxJsonDepth; only `id` is read
  std::string id;              // text of `id` ("" when absent; a number gives its digits)
  std::string method;          // text of `method`
  std::unique_ptr<Json> params;  // copy of `params` when it is an object, else null

  ParsedPayload() = default;
  // Copies own their own `params`.
  ParsedPayload(const ParsedPayload& other);
  ParsedPayload& operator=(const ParsedPayload& other);
  ParsedPayload(ParsedPayload&&) noexcept = default;
  ParsedPayload& operator=(ParsedPayload&&) noexcept = default;

  // Text of the member `name` of `params`; "" when params is null or has no
  // such member.
  std::string Param(const char* name) const;
  // The member itself, or null.
  const Json* ParamValue(const char* name) const;
};

// Never throws; `ok` stays false for text that is not JSON or not an object,
// and for text nested too deeply (`tooDeep`, with the top-level id when it
// comes before the depth, so the page can still be answered).
ParsedPayload ParsePayload(std::string_view payload);
