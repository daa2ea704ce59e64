// Nesting depth of text from the page or the browser: the quick scan that
// guards every parse agrees with the parser's own count, and text at or
// beyond the limit is refused or handled without exhausting the stack.
// Run with -max_len of several KB so inputs can reach the limit.
#include <algorithm>
#include <string>

#include "base/json_text.h"
#include "bridge/parsed_payload.h"
#include "cdp/cdp_message.h"
#include "fuzz/fuzz_check.h"

namespace {

// Counts depth as the parser meets it, keeping no recursion of its own.
class DepthCounter : public nlohmann::json_sax<Json> {
 public:
  int deepest = 0;
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return open(); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(); }
  bool end_array() override { return close(); }
  bool key(string_t&) override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  bool open() {
    deepest = std::max(deepest, ++depth_);
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }
  int depth_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::Bytes(data, size);
  const bool tooDeep = NestedDeeperThan(text, kMaxJsonDepth);

  DepthCounter counter;
  // The parser ends its reading at a NUL byte, so only NUL-free text has a
  // count that describes all of it.
  const bool hasNul = text.find('\0') != std::string_view::npos;
  bool valid = false;
  try {
    valid = !hasNul && Json::sax_parse(text.begin(), text.end(), &counter);
  } catch (...) {
    // Malformed input is most of what a fuzzer sends; it only leaves the
    // text without a count to compare.
  }
  if (valid) FUZZ_CHECK(tooDeep == (counter.deepest > kMaxJsonDepth));

  const std::optional<Json> parsed = ParseJson(text);
  if (tooDeep || hasNul) FUZZ_CHECK(!parsed);
  FUZZ_CHECK(parsed.has_value() == (valid && !tooDeep));
  if (parsed) {
    const std::string again = parsed->dump(-1, ' ', false, Json::error_handler_t::replace);
    FUZZ_CHECK(!NestedDeeperThan(again, kMaxJsonDepth));
    FUZZ_CHECK(ParseJson(again).has_value());
    (void)JsonText(*parsed);
  }

  const ParsedPayload payload = ParsePayload(text);
  FUZZ_CHECK(payload.tooDeep == tooDeep);
  const CdpMessage message = ReadCdpMessage(std::string(text));
  FUZZ_CHECK((message.route == CdpRoute::kUnreadable) == !parsed);
  return 0;
}
