// The page bridge against a minimal raw client, in the same run and on the
// same page:
//  - round trip page -> host -> page: N sequential calls, timed in the page
//    with performance.now(); the host answers GetGlobalVar through its whole
//    path (reader, dispatch, dispatcher, answer), the raw client
//    answers a binding of its own straight from a blocking receive loop;
//  - a large screenshot (the viewport stretched to the whole page, a noisy
//    canvas so the PNG is about 9 MB) captured and written to a file:
//    SaveToPNG from page script until "PNG saved" for the host,
//    Page.captureScreenshot + Base64 decode + one write for the raw client.
//
//   build-*/bench/bridge_bench [--benchmark_repetitions=3]
#include <cstdio>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include "cdp/cdp_client.h"
#include "app/host.h"
#include "cdp/cdp_connection.h"
#include "cdp/page_session.h"
#include "bench/bench_host.h"
#include "bridge/bridge.h"
#include "bridge/page_output.h"
#include "cdp/message_text.h"
#include "cdp/waits.h"
#include "platform/console.h"
#include "platform/event_loop.h"
#include "platform/websocket.h"
#include "support/http_test_server.h"

namespace {

// Each host answer takes an id of the request family; kept well below the
// point where that family reaches the ids of the evaluate family (3001 on).
constexpr int kCalls = 200;
constexpr int kShotWidth = 1280;
constexpr int kShotHeight = 2400;

// Times `kCalls` sequential awaits of `call` in the page; answers
// "<total ms> <median ms>".
std::string TimingScript(const std::string& call) {
  return "(async () => { const t = []; const start = performance.now();"
         " for (let i = 0; i < " + std::to_string(kCalls) + "; ++i) { const a = performance.now(); await " + call +
         "; t.push(performance.now() - a); }"
         " const total = performance.now() - start; t.sort((x, y) => x - y);"
         " return total + ' ' + t[t.length >> 1]; })()";
}

// Fills the document with a canvas of random pixels: PNG cannot shrink it.
const std::string kNoisyPage =
    "document.body.style.margin = '0'; const c = document.createElement('canvas');"
    "c.width = " + std::to_string(kShotWidth) + "; c.height = " + std::to_string(kShotHeight) +
    "; document.body.replaceChildren(c);"
    "const g = c.getContext('2d'); const img = g.createImageData(c.width, c.height);"
    "for (let i = 0; i < img.data.length; i += 4) { img.data[i] = Math.random() * 256;"
    " img.data[i + 1] = Math.random() * 256; img.data[i + 2] = Math.random() * 256; img.data[i + 3] = 255; }"
    "g.putImageData(img, 0, 0); 'drawn'";

// The peer: its own socket and flat session on the host's page, a binding
// of its own, and a blocking receive loop that answers each binding call
// at once with a Runtime.evaluate of the page's resolver.
class RawBridgeClient {
 public:
  bool Attach(const std::string& browserWsUrl, const std::string& targetId) {
    const WsUrlParts url = ParseWsUrl(browserWsUrl);
    if (!url.ok) return false;
    ws_ = lw::OpenWebSocket(url.host, url.port, url.path, url.secure);
    const auto attached = ParseJson(Call("Target.attachToTarget",
                                         "{\"targetId\":" + JsonQuote(targetId) + ",\"flatten\":true}", false));
    if (!attached || !attached->contains("result")) return false;
    session_ = MemberText((*attached)["result"], "sessionId");
    if (session_.empty()) return false;
    Call("Runtime.enable", "{}");
    Call("Runtime.addBinding", "{\"name\":\"rawHost\"}");
    return !Evaluate("window.__rawPending = new Map();"
                     "window.__rawResolve = id => { const r = __rawPending.get(id); __rawPending.delete(id); r(); };"
                     "window.rawCall = () => new Promise(r => { const id = String(++window.__rawN || (window.__rawN = 1));"
                     " __rawPending.set(id, r); window.rawHost(id); }); 0")
                .empty();
  }

  // Evaluates `expression` (awaiting a promise) while serving binding calls.
  std::string Evaluate(const std::string& expression) {
    return Call("Runtime.evaluate",
                "{\"expression\":" + JsonQuote(expression) + ",\"awaitPromise\":true,\"returnByValue\":true}");
  }

  // Captures the viewport as PNG and writes the decoded bytes to `path`.
  bool Screenshot(const std::string& path) {
    const auto reply = ParseJson(Call("Page.captureScreenshot", R"({"format":"png","fromSurface":true})"));
    if (!reply || !reply->contains("result")) return false;
    const std::string& data = (*reply)["result"]["data"].get_ref<const std::string&>();
    std::string bytes(data.size() / 4 * 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                  reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
    if (n < 0) return false;
    size_t pad = 0;
    while (pad < 2 && data.size() > pad && data[data.size() - 1 - pad] == '=') ++pad;
    bytes.resize(static_cast<size_t>(n) - pad);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    const bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    return ::close(fd) == 0 && ok;
  }

  ~RawBridgeClient() {
    if (ws_) ws_->close();
  }

 private:
  std::string Call(const std::string& method, const std::string& params, bool inSession = true) {
    const int id = ++id_;
    ws_->send_text("{\"id\":" + std::to_string(id) + (inSession ? ",\"sessionId\":\"" + session_ + "\"" : "") +
                    ",\"method\":\"" + method + "\",\"params\":" + params + "}");
    const std::string idText = "{\"id\":" + std::to_string(id) + ",";
    for (;;) {
      std::string msg = ws_->receive();
      if (msg.empty()) return "";
      if (msg.rfind(idText, 0) == 0) return msg;
      if (msg.find("\"method\":\"Runtime.bindingCalled\"") != std::string::npos) Answer(msg);
    }
  }

  void Answer(const std::string& event) {
    const auto msg = ParseJson(event);
    if (!msg) return;
    const std::string callId = MemberText((*msg)["params"], "payload");
    ws_->send_text("{\"id\":" + std::to_string(++id_) + ",\"sessionId\":\"" + session_ +
                    "\",\"method\":\"Runtime.evaluate\",\"params\":{\"expression\":" +
                    JsonQuote("window.__rawResolve(" + JsonQuote(callId) + ")") + "}}");
  }

  std::unique_ptr<lw::WebSocketClient> ws_;
  std::string session_;
  int id_ = 10;
};

// "<total> <median>" from the page, as numbers; false when unreadable.
bool ReadTiming(const std::string& text, double& total, double& median) {
  return std::sscanf(text.c_str(), "%lf %lf", &total, &median) == 2;
}

std::string RawEvaluateValue(const std::string& reply) {
  const auto msg = ParseJson(reply);
  if (!msg || !msg->contains("result")) return "";
  return MemberText((*msg)["result"]["result"], "value");
}

void ReportRoundTrip(benchmark::State& state, const std::string& timing) {
  double total = 0, median = 0;
  if (!ReadTiming(timing, total, median)) {
    state.SkipWithError(("the page's timing is unreadable: " + timing).c_str());
    return;
  }
  state.SetIterationTime(total / 1000.0);
  state.counters["median_ms"] = median;
  state.counters["calls"] = kCalls;
}

std::string HostCdp(CdpClient& client, const std::string& method, const std::string& params) {
  return ReplyText(client.call(client.request(method).params(params), 30000));
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);

  lwtest::HttpTestServer server;
  server.serve("/bench.html", "text/html", "<!doctype html><title>bench</title><p>bridge bench</p>");
  lwbench::BenchHost host;
  if (!host.StartFor("bridge_bench")) return 1;
  lw::EventLoop::instance().spin_until([&] { return host.app.runner.index() >= 0; }, 10000);
  // As for a command file's URLs: the bridge is installed there once the
  // page's context is reported.
  host.app.bridge.trusted().trust_urls({server.url("/bench.html")});
  host.app.page.navigate(server.url("/bench.html"));
  const bool bridged = lw::EventLoop::instance().spin_until(
      [&] { return host.app.page.evaluate("typeof window.external.GetGlobalVar") == "function"; }, 20000);
  RawBridgeClient raw;
  if (!bridged || !raw.Attach(host.app.cdp().connection().url(), host.app.cdp().session().target_id)) {
    std::fprintf(stderr, "bridge_bench: the bridge or the raw client is not ready\n");
    return 1;
  }
  host.app.bridge.globals()["k"] = "value";
  const std::string hostScript = TimingScript("window.external.GetGlobalVar('k')");
  const std::string rawScript = TimingScript("window.rawCall()");
  // Warm both paths.
  host.app.page.evaluate(hostScript);
  raw.Evaluate(rawScript);

  benchmark::RegisterBenchmark("bridge round trip/host", [&](benchmark::State& state) {
    for (auto _ : state) ReportRoundTrip(state, host.app.page.evaluate(hostScript));
  })->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
  benchmark::RegisterBenchmark("bridge round trip/raw client", [&](benchmark::State& state) {
    for (auto _ : state) ReportRoundTrip(state, RawEvaluateValue(raw.Evaluate(rawScript)));
  })->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

  const std::string hostShot = host.home + "out/host-shot.png";
  const std::string rawShot = host.home + "raw-shot.png";
  benchmark::RegisterBenchmark("page screenshot to file/host SaveToPNG", [&](benchmark::State& state) {
    static bool drawn = false;
    if (!drawn) {
      HostCdp(host.app.cdp(), "Emulation.setDeviceMetricsOverride", "{\"width\":" + std::to_string(kShotWidth) + ",\"height\":" +
                                                        std::to_string(kShotHeight) +
                                                        ",\"deviceScaleFactor\":1,\"mobile\":false}");
      host.app.page.evaluate(kNoisyPage);
      drawn = true;
    }
    for (auto _ : state) {
      host.app.page.evaluate("window.external.SaveToPNG(" + JsonQuote(hostShot) + ")");
      if (!lw::EventLoop::instance().spin_until([&] { return host.app.bridge.captures().pending() == 0; }, 60000))
        state.SkipWithError("the screenshot was not saved");
    }
    state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(hostShot)) / 1e6;
  })->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
  benchmark::RegisterBenchmark("page screenshot to file/raw client", [&](benchmark::State& state) {
    for (auto _ : state)
      if (!raw.Screenshot(rawShot)) state.SkipWithError("the raw screenshot failed");
    state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(rawShot)) / 1e6;
  })->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
