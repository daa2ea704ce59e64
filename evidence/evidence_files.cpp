/*
 * Builds the JSON text of a failure entry and the inert copy of a page, and writes bytes to a
 * file. EvidenceJson masks its strings itself; InertSavedPage and WriteEvidenceFile do not, so
 * page text must be masked before it reaches them.
 */
#include "evidence/evidence_files.h"

#include <vector>

#include "base/json_text.h"
#include "base/log_redaction.h"
#include "base/text_file.h"
#include "base/utf_text.h"

namespace {

// Masked, and valid UTF-8 for every JSON reader (a URL may carry any bytes).
std::string Text(const std::string& text) { return Utf8WithEscapedBytes(lw::Redacted(text)); }

Json TextList(const std::vector<std::string>& items) {
  Json list = Json::array();
  for (const std::string& item : items) list.push_back(Text(item));
  return list;
}

}  // namespace

std::string EvidenceJson(const lw::EvidenceEntry& e) {
  Json json = {{"place", Text(e.place)}, {"message", Text(e.message)}};
  // Without a step the key is absent, not 0.
  if (e.step > 0) json["step"] = e.step;
  json["url"] = Text(e.url);
  json["title"] = Text(e.title);
  json["console"] = TextList(e.console);
  json["failed_requests"] = TextList(e.failed_requests);
  json["screenshot"] = Text(e.screenshot);
  json["html"] = Text(e.html);
  json["missing"] = Text(e.missing);
  return json.dump(2) + "\n";
}

void WriteEvidenceFile(const std::string& path, std::string_view bytes) {
  FileBeingWritten file(path);
  file.write(bytes);
  file.commit();
}

std::string InertSavedPage(std::string_view html) {
  static constexpr std::string_view kPolicy =
      "<meta http-equiv=\"Content-Security-Policy\" content=\"script-src 'none'; object-src 'none'; "
      "frame-src 'none'; base-uri 'none'; form-action 'none'\">\n";
  // The policy binds only what follows it, but text before the doctype would put the page in
  // quirks mode. For "<!DOCTYPE html>\n<html>" the newline is at 15 and the policy goes in at 16;
  // without a leading "<!" or a newline it goes in at 0.
  const std::size_t afterDoctype = html.starts_with("<!") ? html.find('\n') : std::string_view::npos;
  const std::size_t at = afterDoctype == std::string_view::npos ? 0 : afterDoctype + 1;
  std::string page;
  page.reserve(html.size() + kPolicy.size());
  page.append(html.substr(0, at)).append(kPolicy).append(html.substr(at));
  return page;
}
