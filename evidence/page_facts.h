#pragma once
// What the evidence of a failure reads from the page in one evaluation: its
// address and title, its DOM as it is now, and the requests of the main
// document that failed. The requests come from the page's own performance
// entries, whose responseStatus this Chromium fills in, so a run without
// failures pays nothing for them (no Network domain is enabled).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct PageFacts {
  std::string url;
  std::string title;
  std::string html;  // a doctype line, then document.documentElement.outerHTML
  std::vector<std::string> failed_requests;  // "404 https://a/x.js", in the order the page made them
};

// At most this many failed requests are kept (a page of broken images).
inline constexpr std::size_t kMostFailedRequests = 100;

// The script that answers them, as one JSON text.
const std::string& PageFactsScript();
// The facts in that answer; nullopt when it is no such answer.
std::optional<PageFacts> ReadPageFacts(std::string_view answer);
