// Evidence of the page after a failure on a normal page (a form with a few
// dozen elements, some console lines, a missing script), taken by the host
// beside a raw client that takes the same: a viewport PNG written to a file
// and one evaluation reading the DOM, address, title and the page's failed
// requests, written to a file. Both on the same tab of the same browser,
// alternating. Not a test: nothing is asserted.
//
//   build/release/bench/evidence_bench [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "app/host.h"
#include "base/run_evidence.h"
#include "base/run_outcome.h"
#include "bench/bench_host.h"
#include "bench/bench_stats.h"
#include "bench/raw_cdp_client.h"
#include "evidence/page_facts.h"
#include "platform/event_loop.h"
#include "support/http_test_server.h"

namespace {

using Clock = std::chrono::steady_clock;

using lwbench::Median;
using lwbench::MsSince;

std::string FormPage() {
  std::string rows;
  for (int i = 0; i < 40; ++i)
    rows += "<tr><td>Item " + std::to_string(i) + "</td><td><input name=\"q" + std::to_string(i) +
            "\" value=\"1\"></td><td>Lorem ipsum dolor sit amet, consectetur adipiscing elit.</td></tr>";
  return "<!doctype html><title>Order form</title><script src=\"/gone.js\"></script>"
         "<h1>Order</h1><form><table>" + rows + "</table><button>Send</button></form>"
         "<script>for (let i = 0; i < 30; ++i) console.log('row', i, 'ready')</script>";
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  lwtest::HttpTestServer server;
  server.serve("/form.html", "text/html", FormPage());
  lwbench::BenchHost host;
  if (!host.StartFor("evidence_bench")) return 1;
  Host& app = host.app;
  auto& loop = lw::EventLoop::instance();
  app.runner.load({Step{StepNavigate, server.url("/form.html")}});
  app.runner.set_waiting_for_load_for_testing(false);
  app.runner.post_advance();
  if (!loop.spin_until([&] { return app.runner.index() >= 1; }, 60000)) {
    std::fprintf(stderr, "evidence_bench: the page did not load\n");
    return 1;
  }
  const std::string folder = host.home + "log/runs/bench/";
  app.evidence.set_folder({folder});
  lwbench::RawCdpClient raw;
  if (!raw.Open(app.cdp().connection().url(), app.cdp().session().target_id)) {
    std::fprintf(stderr, "evidence_bench: the raw client could not attach\n");
    return 1;
  }
  // Its own session would otherwise hear every event of the host's.
  raw.Call("Page.disable", "{}");
  raw.Call("Runtime.disable", "{}");

  std::vector<double> hostMs, rawMs;
  const auto hostLook = [&] {
    const auto start = Clock::now();
    app.evidence.on_failure({lw::ExitStatus::kStepFailed, "cmd.txt:2", "waitfor timed out after 5000 ms: #send"});
    app.evidence.take_queued();
    hostMs.push_back(MsSince(start));
  };
  const auto rawLook = [&](int round) {
    const auto start = Clock::now();
    const std::string stem = folder + "raw-" + std::to_string(round);
    if (!raw.Capture("Page.captureScreenshot", R"({"format":"png"})", stem + ".png")) return;
    std::ofstream(stem + ".json") << raw.Value(PageFactsScript());
    rawMs.push_back(MsSince(start));
  };
  for (int round = 0; round < rounds; ++round) {
    // Each goes first in every other round: the second may find the
    // renderer's picture still warm.
    if (round % 2 == 0) hostLook();
    rawLook(round);
    if (round % 2 == 1) hostLook();
  }
  const std::vector<lw::EvidenceEntry> taken = lw::Evidence();
  const bool whole = static_cast<int>(taken.size()) == rounds &&
                     std::all_of(taken.begin(), taken.end(), [](const auto& e) { return e.missing.empty(); });
  std::printf("\n| work | host (ms, median) | raw client (ms, median) | host / raw |\n|---|---|---|---|\n");
  if (!whole || static_cast<int>(rawMs.size()) != rounds)
    std::printf("| evidence after a failure (%d rounds) | failed | failed | - |\n", rounds);
  else
    std::printf("| evidence after a failure: viewport PNG, DOM, console, failed requests, files (%d rounds) | %.1f | %.1f | %.2fx |\n",
                rounds, Median(hostMs), Median(rawMs), Median(hostMs) / Median(rawMs));
  return 0;
}
