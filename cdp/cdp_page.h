#pragma once
// The Page of a CDP client's page session. It asks for the client at each
// use: the host replaces its client when it relaunches the browser, and the
// page then goes on in the new session. Window thread only.
#include <functional>
#include <optional>
#include <string>

#include "cdp/page.h"

class CdpClient;

class CdpPage : public Page {
 public:
  explicit CdpPage(std::function<CdpClient&()> client) : client_(std::move(client)) {}

  bool attached() const override;
  int navigate(const std::string& url) override;
  std::optional<CdpMessage> take_reply(int id) override;
  std::string evaluate(const std::string& script, int timeout_ms = kEvalJsTimeoutMs) override;
  void evaluate_unwaited(const std::string& script) override;
  void exec(const std::string& script) override;
  void stop_loading() override;
  void answer_dialog(bool accept, const std::string& prompt_text) override;

 private:
  // The evaluation request evaluate and evaluate_unwaited send; its id in `id`.
  std::string evaluation_request(const std::string& script, int& id);

  std::function<CdpClient&()> client_;
};
