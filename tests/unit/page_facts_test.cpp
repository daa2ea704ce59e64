// Reading the page's answer about itself: only HTTP errors count as failed
// requests, in the page's order, and an answer of another shape is none.
#include "evidence/page_facts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(PageFacts, FailedRequestsAreTheHttpErrorsThePageSaw) {
  struct Case {
    const char* failed;
    std::vector<std::string> read;
  };
  // A status written as text counts like a number, while entries without a text address, or that
  // are not pairs, are skipped one by one. A "failed" that is no list gives no requests but leaves
  // the other facts valid.
  const Case cases[] = {
      {R"([[404, "http://a/x.js"], [500, "http://a/api"]])", {"404 http://a/x.js", "500 http://a/api"}},
      // Unknown (0), fine and redirected statuses are not failures.
      {R"([[0, "http://b/"], [200, "http://a/"], [304, "http://a/c.css"], [410, "http://a/gone"]])",
       {"410 http://a/gone"}},
      {R"([["404", "http://a/text-status"], [404], [404, 7], "404 http://a/"])", {"404 http://a/text-status"}},
      {R"("none")", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failed);
    const auto facts = ReadPageFacts(std::string(R"({"url":"http://a/","title":"T","html":"<!DOCTYPE html>\n<html></html>","failed":)") +
                                     c.failed + "}");
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->url, "http://a/");
    EXPECT_EQ(facts->title, "T");
    EXPECT_EQ(facts->html, "<!DOCTYPE html>\n<html></html>");
    EXPECT_EQ(facts->failed_requests, c.read);
  }
}

TEST(PageFacts, ABrokenPageKeepsAtMostTheLimit) {
  std::string failed;
  // The number in each address is its position, so the last one kept shows that the first entries
  // stay and the 20 beyond the limit are dropped. Title and html are absent, which does not spoil
  // the answer.
  for (std::size_t i = 0; i < kMostFailedRequests + 20; ++i)
    failed += std::string(failed.empty() ? "" : ",") + "[404, \"http://a/" + std::to_string(i) + ".png\"]";
  const auto facts = ReadPageFacts(R"({"url":"http://a/","failed":[)" + failed + "]}");
  ASSERT_TRUE(facts);
  ASSERT_EQ(facts->failed_requests.size(), kMostFailedRequests);
  EXPECT_EQ(facts->failed_requests.back(), "404 http://a/" + std::to_string(kMostFailedRequests - 1) + ".png");
}

TEST(PageFacts, AnAnswerOfAnotherShapeIsNone) {
  // Covers empty text, text that is not JSON, and valid JSON whose top level is not an object.
  for (const char* answer : {"", "[object]", "null", "[1,2]", "\"text\""}) EXPECT_FALSE(ReadPageFacts(answer)) << answer;
}

}  // namespace
