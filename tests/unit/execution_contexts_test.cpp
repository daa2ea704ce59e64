// What the host keeps of the page's execution contexts over many documents.
#include <gtest/gtest.h>

#include "cdp/execution_contexts.h"

namespace {

// A navigation: the old documents' contexts are cleared, a new one comes.
void Navigate(ExecutionContexts& contexts, int newId) {
  contexts.cleared();
  contexts.created(newId);
  contexts.remember_origin(newId, "http://127.0.0.1:8000");
  contexts.bridged[newId] = true;
}

TEST(ExecutionContextsTest, ALongRunKeepsOnlyTheLastDocumentsOfContexts) {
  ExecutionContexts contexts;
  Navigate(contexts, 1);
  Navigate(contexts, 2);
  // The document just left is still known as gone, with its origin: a late
  // bridge call from it is recognised as coming from a gone context.
  EXPECT_TRUE(contexts.gone(1));
  EXPECT_EQ(contexts.origin(1), "http://127.0.0.1:8000");
  for (int id = 3; id <= 1000; ++id) Navigate(contexts, id);
  EXPECT_FALSE(contexts.gone(998)) << "forgotten after two clears";
  EXPECT_EQ(contexts.origin(998), "");
  EXPECT_EQ(contexts.origin(1000), "http://127.0.0.1:8000");
  EXPECT_EQ(contexts.bridged.size(), 2u);
  EXPECT_EQ(contexts.bridged.count(999), 1u);
  EXPECT_EQ(contexts.bridged.count(1000), 1u);
}

}  // namespace
