// Runtime.evaluate round trip against the real browser, in one run and on
// the same page: the host's Page::evaluate (window thread waits on the event loop,
// the WebSocket's I/O thread receives and posts, the dispatch matches the id) beside
// a minimal raw client (its own WebSocket and session, sending and then
// blocking on receive). Prints medians; asserts nothing.
//
//   build-*/bench/cdp_roundtrip_bench [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "cdp/cdp_client.h"
#include "cdp/cdp_connection.h"
#include "cdp/page_session.h"
#include "bench/bench_host.h"
#include "cdp/message_text.h"
#include "cdp/waits.h"
#include "platform/console.h"
#include "platform/websocket.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The raw peer: one socket, one session on the host's page, one request at
// a time, the reply read on this thread.
class RawClient {
 public:
  bool Open(const std::string& browserUrl, const std::string& targetId) {
    const WsUrlParts url = ParseWsUrl(browserUrl);
    if (!url.ok) return false;
    ws_ = lw::OpenWebSocket(url.host, url.port, url.path, url.secure);
    const std::string reply = Call(R"({"id":1,"method":"Target.attachToTarget","params":{"targetId":)" +
                                   JsonQuote(targetId) + R"(,"flatten":true}})", 1);
    const auto session = ExtractAfter(reply, "\"sessionId\":\"");
    if (!session) return false;
    session_ = *session;
    return true;
  }

  void Evaluate(const std::string& expression) {
    const int id = ++id_;
    Call("{\"id\":" + std::to_string(id) + ",\"sessionId\":\"" + session_ +
             "\",\"method\":\"Runtime.evaluate\",\"params\":{\"expression\":" + JsonQuote(expression) +
             ",\"awaitPromise\":true,\"returnByValue\":true}}",
         id);
  }

  ~RawClient() {
    if (ws_) ws_->close();
  }

 private:
  std::string Call(const std::string& request, int id) {
    ws_->send_text(request);
    const std::string key = "{\"id\":" + std::to_string(id) + ",";
    for (;;) {
      std::string msg = ws_->receive();
      if (msg.empty() || msg.compare(0, key.size(), key) == 0) return msg;
    }
  }

  std::unique_ptr<lw::WebSocketClient> ws_;
  std::string session_;
  int id_ = 100;
};

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(10, std::atoi(argv[1])) : 500;
  lwbench::BenchHost host;
  if (!host.StartFor("cdp_roundtrip_bench")) return 1;
  RawClient raw;
  if (!raw.Open(host.app.cdp().connection().url(), host.app.cdp().session().target_id)) {
    std::fprintf(stderr, "raw client could not attach\n");
    return 1;
  }

  const std::string expression = "1 + 1";
  auto timeHost = [&] {
    const auto start = Clock::now();
    host.app.page.evaluate(expression);
    return Ms(Clock::now() - start);
  };
  auto timeRaw = [&] {
    const auto start = Clock::now();
    raw.Evaluate(expression);
    return Ms(Clock::now() - start);
  };

  for (int i = 0; i < 50; ++i) {  // warm both paths
    timeHost();
    timeRaw();
  }
  // Alternate the two so that drift of the machine hits both alike.
  std::vector<double> hostTimes, rawTimes;
  for (int i = 0; i < rounds; ++i) {
    hostTimes.push_back(timeHost());
    rawTimes.push_back(timeRaw());
  }
  const double hostMedian = Median(hostTimes);
  const double rawMedian = Median(rawTimes);
  std::printf("Runtime.evaluate round trip, median of %d\n", rounds);
  std::printf("  raw client : %.3f ms\n", rawMedian);
  std::printf("  host EvalJS: %.3f ms\n", hostMedian);
  std::printf("  ratio      : %.2fx\n", rawMedian > 0 ? hostMedian / rawMedian : 0.0);
  return 0;
}
