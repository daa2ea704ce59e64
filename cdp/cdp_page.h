#pragma once
// The Page of a CDP client's page session; after a relaunch it goes on in
// the client's new session. Window thread only.
#include <optional>
#include <string>

#include "cdp/cdp_request.h"
#include "cdp/page.h"

class CdpClient;

class CdpPage : public Page {
 public:
  explicit CdpPage(CdpClient& client) : client_(client) {}

  bool attached() const override;
  int navigate(const std::string& url) override;
  std::optional<CdpMessage> take_reply(int id) override;
  std::string evaluate(const std::string& script, int timeout_ms = kEvalJsTimeoutMs) override;
  void evaluate_unwaited(const std::string& script) override;
  void exec(const std::string& script) override;
  void stop_loading() override;
  void answer_dialog(bool accept, const std::string& prompt_text) override;

 private:
  // The evaluation request evaluate and evaluate_unwaited send.
  CdpRequest evaluation_request(const std::string& script);

  CdpClient& client_;
};
