#include "evidence/page_facts.h"

#include "base/json_text.h"

const std::string& PageFactsScript() {
  // A status of 0 is a network error or a response the page may not read
  // (another origin without Timing-Allow-Origin): the two cannot be told
  // apart here, so only real HTTP errors count. The page's own values go
  // into the DOM text: an input's typed value lives in its .value, never
  // in an attribute, and stays out. A page of many megabytes is cut: whole,
  // it would cost the host its size several times over in memory, for a
  // file no one reads to its end.
  static const std::string script =
      "(() => {"
      " const d = document, t = d.doctype;"
      " const doctype = t ? new XMLSerializer().serializeToString(t) : '<!DOCTYPE html>';"
      " const failed = [];"
      " for (const kind of ['navigation', 'resource'])"
      "  for (const e of performance.getEntriesByType(kind))"
      "   if (e.responseStatus >= 400) failed.push([e.responseStatus, e.name]);"
      " let html = d.documentElement ? d.documentElement.outerHTML : '';"
      " if (html.length > 5000000)"
      "  html = html.slice(0, 5000000) + '\\n<!-- cut here: the page was ' + html.length + ' characters -->';"
      " return JSON.stringify({url: location.href, title: d.title.slice(0, 2000),"
      "  html: doctype + '\\n' + html, failed});"
      "})()";
  return script;
}

std::optional<PageFacts> ReadPageFacts(std::string_view answer) {
  const std::optional<Json> json = ParseJson(answer);
  if (!json || !json->is_object()) return std::nullopt;
  PageFacts facts{MemberText(*json, "url"), MemberText(*json, "title"), MemberText(*json, "html"), {}};
  const auto failed = json->find("failed");
  if (failed == json->end() || !failed->is_array()) return facts;
  for (const Json& request : *failed) {
    if (facts.failed_requests.size() >= kMostFailedRequests) break;
    if (!request.is_array() || request.size() != 2 || !request[1].is_string()) continue;
    const int status = JsonInt(request[0], 0);
    if (status >= 400) facts.failed_requests.push_back(std::to_string(status) + " " + request[1].get<std::string>());
  }
  return facts;
}
