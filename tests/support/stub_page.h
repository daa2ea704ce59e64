#pragma once
// A Page without a browser: each evaluation is answered by the test's
// `answer` (which may throw what a real page would: ScriptError,
// BrowserLostError); what was asked of it is recorded.
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cdp/page.h"

namespace lwtest {

class StubPage : public Page {
 public:
  std::function<std::string(const std::string& script)> answer = [](const std::string&) { return std::string(); };
  bool session = true;

  std::vector<std::string> evaluated, unwaited, executed, navigated;
  int stops = 0;
  std::vector<std::pair<bool, std::string>> dialog_answers;  // accept, prompt text

  bool attached() const override { return session; }
  int navigate(const std::string& url) override {
    navigated.push_back(url);
    return static_cast<int>(navigated.size());
  }
  std::optional<CdpMessage> take_reply(int) override { return std::nullopt; }
  std::string evaluate(const std::string& script, int) override {
    evaluated.push_back(script);
    return answer(script);
  }
  void evaluate_unwaited(const std::string& script) override { unwaited.push_back(script); }
  void exec(const std::string& script) override { executed.push_back(script); }
  void stop_loading() override { ++stops; }
  void answer_dialog(bool accept, const std::string& prompt_text) override {
    dialog_answers.emplace_back(accept, prompt_text);
  }
};

}  // namespace lwtest
