#include "bridge/parsed_payload.h"

ParsedPayload::ParsedPayload(const ParsedPayload& other)
    : ok(other.ok),
      tooDeep(other.tooDeep),
      id(other.id),
      method(other.method),
      params(other.params ? std::make_unique<Json>(*other.params) : nullptr) {}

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

namespace {

// Reads the top-level "id" of a text too deep to parse into a value. The
// SAX parser keeps its nesting on the heap, so depth costs no stack here;
// the walk stops once the id is known and the text goes deeper.
class TopLevelIdReader : public nlohmann::json_sax<Json> {
 public:
  std::string id;

  bool null() override { return scalar(""); }
  bool boolean(bool v) override { return scalar(v ? "true" : "false"); }
  bool number_integer(number_integer_t v) override { return scalar(std::to_string(v)); }
  bool number_unsigned(number_unsigned_t v) override { return scalar(std::to_string(v)); }
  bool number_float(number_float_t, const string_t& text) override { return scalar(text); }
  bool string(string_t& v) override { return scalar(v); }
  bool binary(binary_t&) override { return scalar(""); }
  bool start_object(std::size_t) override { return open(); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(); }
  bool end_array() override { return close(); }
  bool key(string_t& k) override {
    idNext_ = depth_ == 1 && k == "id";
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  bool scalar(const std::string& text) {
    if (idNext_) {
      id = text;
      found_ = true;
      idNext_ = false;
    }
    return true;
  }
  bool open() {
    idNext_ = false;
    return ++depth_ < 2 || !found_;
  }
  bool close() {
    --depth_;
    return true;
  }
  int depth_ = 0;
  bool idNext_ = false;
  bool found_ = false;
};

}  // namespace

ParsedPayload ParsePayload(std::string_view payload) {
  ParsedPayload p;
  if (NestedDeeperThan(payload, kMaxJsonDepth)) {
    p.tooDeep = true;
    TopLevelIdReader reader;
    try {
      Json::sax_parse(payload.begin(), payload.end(), &reader, nlohmann::detail::input_format_t::json, false);
    } catch (...) {
      // The id, when it came before the failure, is all this reading is for.
    }
    p.id = reader.id;
    return p;
  }
  std::optional<Json> root = ParseJsonWithinDepth(payload);
  if (!root || !root->is_object()) return p;
  p.id = MemberText(*root, "id");
  p.method = MemberText(*root, "method");
  if (const auto it = root->find("params"); it != root->end() && it->is_object())
    p.params = std::make_unique<Json>(std::move(*it));
  p.ok = true;
  return p;
}
