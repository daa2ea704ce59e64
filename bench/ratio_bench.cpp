// The host beside the raw floor, every workload in one run, printed as the
// ratio host / raw client. The host runs in this process with its browser;
// the raw client (bench/raw_cdp_client.h) shares the browser: on the host's
// own tab for script lines and bridge calls, in a tab with the same content
// for navigations, captures and the console flood, whose events the host's
// session would otherwise handle at the same time. That tab is in a window of
// its own: a tab opened beside the host's would hide it, and a hidden tab
// captures through a slower path (2.8x for the full-page PNG). Each workload runs
// kRounds times, alternating host and raw; the table shows medians. The last
// rows start the lanternworks program itself as a user does: time from its
// last step to its exit, and its peak memory. Not a test: nothing is asserted.
//
//   build/release/bench/ratio_bench [path/to/lanternworks]
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/host.h"
#include "bench/bench_host.h"
#include "bench/bench_stats.h"
#include "bench/program_run.h"
#include "bench/raw_cdp_client.h"
#include "bridge/page_output.h"
#include "cdp/cdp_client.h"
#include "cdp/cdp_connection.h"
#include "cdp/page_session.h"
#include "cdp/waits.h"
#include "platform/event_loop.h"
#include "support/http_test_server.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRounds = 4;
constexpr int kLines = 300;
constexpr int kBridgeCalls = 300;
constexpr int kNavigations = 20;
constexpr const char* kStatusQuestion = "(performance.getEntriesByType('navigation')[0] || {}).responseStatus || 0";
constexpr int kFloodLines = 20000;
constexpr int kWaitMs = 120000;

using lwbench::Median;
using lwbench::MsSince;

// Milliseconds `work` took, or -1 when it reported failure.
double Timed(const std::function<bool()>& work) {
  const auto start = Clock::now();
  return work() ? MsSince(start) : -1;
}

std::string HostValue(Page& page, const std::string& expression) {
  return page.evaluate(expression, kWaitMs);
}

bool RunSteps(Host& app, std::vector<Step> steps) {
  const int count = static_cast<int>(steps.size());
  app.runner.load(std::move(steps));
  app.runner.set_waiting_for_load_for_testing(false);
  app.runner.post_advance();
  return lw::EventLoop::instance().spin_until([&] { return app.runner.index() >= count; }, kWaitMs);
}

bool HostCapture(const std::function<void(CaptureDone)>& start) {
  bool done = false, ok = false;
  start([&](bool good, const std::string&) { done = true, ok = good; });
  return lw::EventLoop::instance().spin_until([&] { return done; }, kWaitMs) && ok;
}

// Page script shared by both sides.
std::string BridgeLoop(const std::string& call) {
  return "(async () => { const t = []; for (let i = 0; i < " + std::to_string(kBridgeCalls) +
         "; ++i) { const a = performance.now(); await " + call +
         "; t.push(performance.now() - a); } t.sort((x, y) => x - y); return String(t[t.length >> 1]); })()";
}
const std::string kRawBinding =
    "window.__rawPending = new Map();"
    "window.rawCall = () => new Promise(r => { const id = String(++window.__rawN || (window.__rawN = 1));"
    " __rawPending.set(id, r); window.rawHost(id); }); 0";
const std::string kFlood = "for (let i = 0; i < " + std::to_string(kFloodLines) + "; ++i) console.log('flood ' + i)";
const std::string kDocument =
    "document.body.innerHTML = Array.from({length: 20}, (_, p) => '<h1>Page ' + p + '</h1>' + "
    "'<p>Lorem ipsum dolor sit amet, consectetur adipiscing elit. '.repeat(60) + "
    "'</p><div style=\"page-break-after:always\"></div>').join(''); 0";
// Tall, with a noise band in every four like the peers' page: the PNG is
// megabytes, so the transfer and the write count as well as the raster.
const std::string kTallPage =
    "document.body.style.margin = '0'; const c = document.createElement('canvas'); c.width = 1280; c.height = 8000;"
    "document.body.replaceChildren(c); const g = c.getContext('2d'); const img = g.createImageData(1280, 8000);"
    "for (let i = 0; i < img.data.length; i += 4) { const noise = ((i >> 2) / 1280 / 500 & 3) === 2;"
    " const v = k => noise ? Math.random() * 256 : (i * k) & 255;"
    " img.data[i] = v(7919); img.data[i + 1] = v(1) >> 3; img.data[i + 2] = v(31); img.data[i + 3] = 255; }"
    " g.putImageData(img, 0, 0); 0";

struct Row {
  const char* name;
  std::vector<double> host = {}, raw = {};
};

void Print(const std::vector<Row>& rows) {
  std::printf("\n| work | host (ms, median) | raw client (ms, median) | host / raw |\n|---|---|---|---|\n");
  for (const Row& r : rows) {
    const double h = Median(r.host), w = Median(r.raw);
    if (h < 0 || w <= 0 || std::count(r.host.begin(), r.host.end(), -1.0) + std::count(r.raw.begin(), r.raw.end(), -1.0))
      std::printf("| %s | failed | failed | - |\n", r.name);
    else
      std::printf("| %s | %.2f | %.2f | %.2fx |\n", r.name, h, w, h / w);
  }
}

// The one measured second has had the other's time to finish laying out
// the document both were just given: each goes first in every other round.
template <typename HostWork, typename RawWork>
void InTurn(int round, Row& row, HostWork host, RawWork raw) {
  if (round % 2 == 0) row.host.push_back(Timed(host));
  row.raw.push_back(Timed(raw));
  if (round % 2 == 1) row.host.push_back(Timed(host));
}

}  // namespace

int main(int argc, char** argv) {
  lwtest::HttpTestServer server;
  server.serve("/small.html", "text/html", "<!doctype html><title>small</title><p>small page</p>");
  lwbench::BenchHost host;
  if (!host.StartFor("ratio_bench")) return 1;
  Host& app = host.app;
  auto& loop = lw::EventLoop::instance();
  loop.spin_until([&] { return app.runner.index() >= 0; }, 10000);
  // As for the origins of a command file's URLs: the bridge is installed there.
  app.bridge.trusted().trust_urls({server.url("/small.html")});
  RunSteps(app, {Step{StepNavigate, server.url("/small.html")}});
  const bool bridged =
      loop.spin_until([&] { return HostValue(host.app.page, "typeof window.external.GetGlobalVar") == "function"; }, 20000);
  lwbench::RawCdpClient raw, rawTab;
  if (!bridged) {
    std::fprintf(stderr, "ratio_bench: the host's bridge is not ready\n");
    return 1;
  }
  const std::string& browserUrl = host.app.cdp().connection().url();
  if (!raw.Open(browserUrl, host.app.cdp().session().target_id) || !rawTab.Open(browserUrl)) {
    std::fprintf(stderr, "ratio_bench: the raw client could not attach\n");
    return 1;
  }
  rawTab.Navigate(server.url("/small.html"));
  // The second session on the host's tab hears its events only for its own
  // bridge calls: otherwise the browser sends it every console line and
  // navigation event of the host's rows too, which doubles its work there.
  raw.Call("Page.disable", "{}");
  raw.Call("Runtime.disable", "{}");
  app.bridge.globals()["k"] = "value";
  const std::string out = host.home + "out/";
  std::filesystem::create_directories(out);

  // The raw client answers its binding at once, as the host answers GetGlobalVar.
  const auto serveBinding = [&](const Json& e) {
    if (MemberText(e, "method") != "Runtime.bindingCalled") return;
    const std::string id = MemberText(e["params"], "payload");
    raw.Send("Runtime.evaluate",
             "{\"expression\":" + JsonQuote("{const r = __rawPending.get(" + JsonQuote(id) + "); __rawPending.delete(" +
                                            JsonQuote(id) + "); r(); 0}") + "}");
  };

  std::vector<Row> rows = {{"script lines (300, one evaluate each), total"},
                           {"bridge call, page to host and back, median"},
                           {"navigation step (20 loads of a small page), per step"},
                           {"PDF capture to file (20 pages)"},
                           {"full-page PNG capture to file (1280x8000)"},
                           {"console flood (20,000 lines), until all are read"},
                           // A step must read the loaded page (its HTTP status, after the load
                           // script): the renderer answers a first question only once its own
                           // post-load work is done, so this is the floor a step can reach.
                           {"navigation step beside a raw client that also reads one value from each loaded page"},
                           // A script line's request carries userGesture, which the browser
                           // pays for: this is the floor a script line can reach.
                           {"script lines beside a raw client whose evaluations also carry userGesture"}};
  std::vector<Step> lines(kLines, Step{StepCallJS, "1+1"});
  std::vector<Step> navigations;
  for (int i = 0; i < kNavigations; ++i) navigations.push_back(Step{StepNavigate, server.url("/small.html?n=" + std::to_string(i))});
  const auto readMs = [](const std::string& text) {
    char* end = nullptr;
    const double ms = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0') {
      std::fprintf(stderr, "ratio_bench: the page's timing is unreadable: %s\n", text.c_str());
      return -1.0;
    }
    return ms;
  };

  for (int round = 0; round < kRounds; ++round) {
    rows[0].host.push_back(Timed([&] { return RunSteps(app, lines); }));
    raw.Evaluate("0");  // reads what the host's work sent this session meanwhile
    const auto rawLines = [&](bool userGesture) {
      for (int i = 0; i < kLines; ++i)
        if (!raw.Evaluate("1+1", userGesture)) return false;
      return true;
    };
    rows[0].raw.push_back(Timed([&] { return rawLines(false); }));
    rows[7].raw.push_back(Timed([&] { return rawLines(true); }));

    rows[1].host.push_back(readMs(HostValue(host.app.page, BridgeLoop("window.external.GetGlobalVar('k')"))));
    raw.OnEvents(serveBinding);
    raw.Call("Runtime.enable", "{}");
    raw.Call("Runtime.addBinding", R"({"name":"rawHost"})");  // gone with each disable
    raw.Evaluate(kRawBinding);  // each new document needs it again
    rows[1].raw.push_back(readMs(raw.Value(BridgeLoop("window.rawCall()"))));
    raw.Call("Runtime.disable", "{}");
    raw.OnEvents(nullptr);

    const auto rawNavigations = [&](bool ask) {
      for (const Step& s : navigations)
        if (!rawTab.Navigate(s.text) || (ask && !rawTab.Evaluate(kStatusQuestion))) return false;
      return true;
    };
    const auto perStep = [](double total) { return total < 0 ? total : total / kNavigations; };
    if (round % 2 == 1) rows[6].raw.push_back(perStep(Timed([&] { return rawNavigations(true); })));
    InTurn(round, rows[2], [&] { return RunSteps(app, navigations); }, [&] { return rawNavigations(false); });
    rows[2].host.back() = perStep(rows[2].host.back());
    rows[2].raw.back() = perStep(rows[2].raw.back());
    if (round % 2 == 0) rows[6].raw.push_back(perStep(Timed([&] { return rawNavigations(true); })));

    HostValue(host.app.page, kDocument);
    rawTab.Evaluate(kDocument);
    InTurn(round, rows[3], [&] {
      return HostCapture([&](CaptureDone d) { host.app.bridge.captures().save_pdf(app.home, out + "host.pdf", std::move(d)); });
    }, [&] { return rawTab.Capture("Page.printToPDF", R"({"printBackground":true})", out + "raw.pdf"); });

    HostValue(host.app.page, kTallPage);
    rawTab.Evaluate(kTallPage);
    InTurn(round, rows[4], [&] {
      return HostCapture([&](CaptureDone d) { host.app.bridge.captures().save_png(app.home, out + "host.png", std::move(d), true); });
    }, [&] {
      const auto metrics = rawTab.Call("Page.getLayoutMetrics", "{}");
      if (!metrics) return false;
      const Json& size = (*metrics)["result"]["cssContentSize"];
      return rawTab.Capture("Page.captureScreenshot",
                         R"({"format":"png","captureBeyondViewport":true,"clip":{"x":0,"y":0,"width":)" +
                             std::to_string(size["width"].get<double>()) + ",\"height\":" +
                             std::to_string(size["height"].get<double>()) + ",\"scale\":1}}",
                         out + "raw.png");
    });

    // Every console event is read and handled before the answer that follows it.
    rows[5].host.push_back(Timed([&] { HostValue(host.app.page, kFlood); return true; }));
    int seen = 0;
    rawTab.OnEvents([&](const Json& e) { seen += MemberText(e, "method") == "Runtime.consoleAPICalled"; });
    rows[5].raw.push_back(Timed([&] { return rawTab.Evaluate(kFlood) && seen == kFloodLines; }));
    rawTab.OnEvents(nullptr);
  }
  rows[6].host = rows[2].host;
  rows[7].host = rows[0].host;
  Print(rows);

  const std::string program = lwbench::ProgramPath(argc, argv);
  std::vector<double> exitHost, exitRaw, hwm, anon;
  for (int round = 0; round < kRounds; ++round) {
    const lwbench::ProgramRun run = lwbench::RunProgram(program);
    exitHost.push_back(run.exit_ms);
    hwm.push_back(run.peak_rss_mb);
    anon.push_back(run.anon_rss_mb);
    exitRaw.push_back(lwbench::RawBrowserClose());
  }
  std::printf("| last step to exit: program vs Browser.close to browser exit | %.0f | %.0f | %.2fx |\n",
              Median(exitHost), Median(exitRaw), Median(exitHost) / Median(exitRaw));
  std::printf("\nprogram's peak RSS (VmHWM): %.1f MB, of which private (RssAnon at the end): %.1f MB\n", Median(hwm),
              Median(anon));
  return 0;
}
