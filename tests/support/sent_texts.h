#pragma once
// Every text message the code under test sends on the WebSockets it opens
// while one of these lives, in order, over the real transport: what reaches
// the browser, byte for byte.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace lwtest {

class ScopedSentTexts {
 public:
  ScopedSentTexts();
  ~ScopedSentTexts();
  ScopedSentTexts(const ScopedSentTexts&) = delete;
  ScopedSentTexts& operator=(const ScopedSentTexts&) = delete;

  std::vector<std::string> texts() const;

  struct Sent {
    mutable std::mutex lock;
    std::vector<std::string> texts;  // guarded by lock
  };

 private:
  std::shared_ptr<Sent> sent_;
};

}  // namespace lwtest
