// Step-runner throughput: N script lines walked by the runner in the real
// browser, beside a minimal raw client that sends the same N
// Runtime.evaluate calls one after another over its own socket (no event
// loop, no dispatch, no log). The host runs in this process with a headless
// browser of its own; both drive the same page.
//
//   build-*/bench/runner_throughput_bench [--benchmark_repetitions=3]
#include <cstdio>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "app/host.h"
#include "base/json_text.h"
#include "cdp/cdp_connection.h"
#include "cdp/page_session.h"
#include "base/log.h"
#include "cdp/cdp_client.h"
#include "steps/step_runner.h"
#include "bench/bench_host.h"
#include "platform/console.h"
#include "platform/event_loop.h"
#include "platform/websocket.h"

namespace {

constexpr int kLines = 200;
constexpr const char* kScriptLine = "window.__n = (window.__n | 0) + 1";

// Runs `lines` script steps from the first; false when they did not finish.
bool RunScript(Host& app, int lines) {
  app.runner.load(std::vector<Step>(static_cast<size_t>(lines), Step{StepCallJS, kScriptLine, 0}));
  app.runner.set_waiting_for_load_for_testing(false);
  app.runner.post_advance();
  return lw::EventLoop::instance().spin_until([&] { return app.runner.index() >= lines; }, 120000);
}

// The peer to compare with: one socket, one flat session, a blocking
// receive until the answer with the request's id.
class RawClient {
 public:
  bool Attach(const std::string& browserWsUrl, const std::string& targetId) {
    const WsUrlParts url = ParseWsUrl(browserWsUrl);
    if (!url.ok) return false;
    ws_ = lw::OpenWebSocket(url.host, url.port, url.path, url.secure);
    const std::string reply = Call("{\"id\":1,\"method\":\"Target.attachToTarget\",\"params\":{\"targetId\":" +
                                   JsonQuote(targetId) + ",\"flatten\":true}}", 1);
    const auto parsed = ParseJson(reply);
    if (!parsed) return false;
    session_ = MemberText(ResultObject(*parsed), "sessionId");
    return !session_.empty();
  }

  bool Evaluate(const std::string& expression) {
    const int id = ++id_;
    const std::string reply =
        Call("{\"id\":" + std::to_string(id) + ",\"sessionId\":\"" + session_ +
                 "\",\"method\":\"Runtime.evaluate\",\"params\":{\"expression\":" + JsonQuote(expression) +
                 ",\"awaitPromise\":true,\"returnByValue\":true}}",
             id);
    return !reply.empty() && reply.find("exceptionDetails") == std::string::npos;
  }

  ~RawClient() {
    if (ws_) ws_->close();
  }

 private:
  static const Json& ResultObject(const Json& msg) {
    static const Json empty = Json::object();
    const auto it = msg.find("result");
    return it != msg.end() && it->is_object() ? *it : empty;
  }

  std::string Call(const std::string& request, int id) {
    ws_->send_text(request);
    const std::string idText = "\"id\":" + std::to_string(id) + ",";
    for (;;) {
      std::string msg = ws_->receive();
      if (msg.empty()) return "";
      if (msg.find(idText) != std::string::npos) return msg;
    }
  }

  std::unique_ptr<lw::WebSocketClient> ws_;
  std::string session_;
  int id_ = 10;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);

  lwbench::BenchHost host;
  if (!host.StartFor("runner_throughput_bench")) return 1;
  RawClient raw;
  if (!raw.Attach(host.app.cdp().connection().url(), host.app.cdp().session().target_id)) {
    std::fprintf(stderr, "runner_throughput_bench: the raw client could not attach\n");
    return 1;
  }
  // The empty start-up script ends at once; let that happen before timing.
  lw::EventLoop::instance().spin_until([&] { return host.app.runner.index() >= 0; }, 10000);
  // A first walk warms the page's compiler and the socket paths for both.
  RunScript(host.app, kLines);
  for (int i = 0; i < kLines; ++i) raw.Evaluate(kScriptLine);

  const std::string lines = std::to_string(kLines);
  benchmark::RegisterBenchmark(("host runner/" + lines + " script lines").c_str(), [&](benchmark::State& state) {
    for (auto _ : state)
      if (!RunScript(host.app, kLines)) state.SkipWithError("the script did not finish");
    state.SetItemsProcessed(state.iterations() * kLines);
  })->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

  // The same with the daily log file written, as a configured host does.
  benchmark::RegisterBenchmark(("host runner, SaveLog=1/" + lines + " script lines").c_str(),
                               [&](benchmark::State& state) {
                                 SetSaveLog(1);
                                 OpenDailyLogFile(host.app.home.log);
                                 for (auto _ : state)
                                   if (!RunScript(host.app, kLines)) state.SkipWithError("the script did not finish");
                                 SetSaveLog(0);
                                 state.SetItemsProcessed(state.iterations() * kLines);
                               })
      ->Unit(benchmark::kMillisecond)
      ->Iterations(5)
      ->UseRealTime();

  benchmark::RegisterBenchmark(("raw client/" + lines + " Runtime.evaluate").c_str(), [&](benchmark::State& state) {
    for (auto _ : state)
      for (int i = 0; i < kLines; ++i)
        if (!raw.Evaluate(kScriptLine)) {
          state.SkipWithError("evaluate failed");
          break;
        }
    state.SetItemsProcessed(state.iterations() * kLines);
  })->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
