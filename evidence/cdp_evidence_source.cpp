/*
 * Asks the browser for a screenshot or a script's value through the CDP client and turns failures
 * into exceptions whose text says why. Both requests go through Answer, which hands back a message
 * that has parsed JSON and no error member; the callers then look for the result in it.
 * unreachable_reason and console_lines read the client's state and send nothing.
 */
#include "evidence/cdp_evidence_source.h"

#include <boost/beast/core/detail/base64.hpp>

#include <optional>
#include <stdexcept>

#include "cdp/browser_loss.h"
#include "cdp/cdp_client.h"
#include "cdp/message_text.h"
#include "cdp/script_result.h"

namespace {

// The reply to `request`, waited for at most `timeout_ms`; throws with the
// reason when none came or the browser answered with an error.
CdpMessage Answer(CdpClient& client, CdpRequest&& request, int timeout_ms) {
  std::optional<CdpMessage> reply;
  try {
    reply = client.call(std::move(request), timeout_ms);
  } catch (const BrowserLostError& e) {
    throw std::runtime_error(e.what());
  }
  // A reply without parsed JSON counts as no answer, so callers may dereference json.
  if (!reply || !reply->json) throw std::runtime_error("no answer within " + std::to_string(timeout_ms) + " ms");
  const Json& message = *reply->json;
  if (const auto error = message.find("error"); error != message.end())
    throw std::runtime_error("the browser refused: " + MemberText(*error, "message"));
  return std::move(*reply);
}

std::string DecodedBase64(const std::string& text) {
  namespace base64 = boost::beast::detail::base64;
  // decoded_size is an upper bound, cut to the real length below: "QQ==" reserves 3 bytes,
  // decoding writes 1 and reads 2 characters, and the two left are padding.
  std::string bytes(base64::decoded_size(text.size()), '\0');
  const auto [written, read] = base64::decode(bytes.data(), text.data(), text.size());
  // The decoder stops at the first character that is no Base64 digit:
  // only padding may follow.
  if (text.find_first_not_of('=', read) != std::string::npos) throw std::runtime_error("the picture was not Base64");
  bytes.resize(written);
  return bytes;
}

}  // namespace

std::string CdpEvidenceSource::unreachable_reason() const {
  // Asked first, since a browser the host is closing may also look lost.
  if (client_.closing()) return "the host was closing the browser";
  if (client_.session().session_id.empty() || !client_.connection().connected() || client_.reader().stopped())
    return "the browser was lost";
  return "";
}

std::string CdpEvidenceSource::screenshot_png(int timeout_ms) {
  const CdpMessage reply =
      Answer(client_, client_.request("Page.captureScreenshot").params(R"({"format":"png"})"), timeout_ms);
  const Json& message = *reply.json;
  const auto result = message.find("result");
  // Points into reply, which must live until the decoding is done.
  const std::string* data = result != message.end() ? StringMember(*result, "data") : nullptr;
  if (!data || data->empty()) throw std::runtime_error("the browser sent no picture");
  return DecodedBase64(*data);
}

std::string CdpEvidenceSource::evaluate(const std::string& script, int timeout_ms) {
  CdpRequest request = client_.request("Runtime.evaluate", {.params_size = script.size() + 64});
  request.params("{\"expression\":" + JsonQuote(script) + ",\"returnByValue\":true}");
  const CdpMessage reply = Answer(client_, std::move(request), timeout_ms);
  try {
    // A script that throws still gets a reply without an error member, so the failure shows here
    // and not in Answer.
    return EvaluationResult(reply);
  } catch (const ScriptError& e) {
    throw std::runtime_error("the page's script failed: " + e.reason());
  }
}

std::vector<std::string> CdpEvidenceSource::console_lines() const { return client_.console_tail().lines(); }
