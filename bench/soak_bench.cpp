// An hour of unattended work compressed into a few minutes, to see whether
// the host's own memory, descriptors or threads grow with the work, and
// whether it slows down as it goes. Ten rounds, each of:
//  - 10,000 console lines (page script, 1,000 per evaluation),
//  - 1,000 bridge calls (SetGlobalVar on 100 names, awaited one by one),
//  - 100 navigations (a command file of page URLs run by the step runner),
//  - 20 captures (SaveToPNG from page script, each awaited to its file).
// Reports the host's RSS at the start, its peak and at the end, its open
// descriptors and threads at the end, and per kind of work the time per
// 1,000 operations in the first and in the last round. Not a test: it only
// prints figures.
//
//   build/debug/bench/soak_bench [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "cdp/cdp_client.h"
#include "app/host.h"
#include "cdp/cdp_connection.h"
#include "cdp/page_session.h"
#include "bench/bench_host.h"
#include "bridge/bridge.h"
#include "cdp/waits.h"
#include "platform/event_loop.h"
#include "platform/http_server.h"
#include "steps/cmd_file.h"
#include "steps/script_files.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kConsoleBatches = 10;  // of 1,000 lines
constexpr int kBridgeCalls = 1000;
constexpr int kNavigations = 100;
constexpr int kCaptures = 20;

long StatusKb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(in, line))
    if (line.rfind(prefix, 0) == 0) return std::atol(line.c_str() + prefix.size());
  return -1;
}

int OpenDescriptors() {
  int n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n - 1;  // the iterator's own
}

struct Kind {
  const char* name;
  int ops_per_round;
  double first_ms = 0;
  double last_ms = 0;
};

// The highest resident size seen, sampled after each timed piece of work.
struct PeakRss {
  long kb = 0;
  void sample() { kb = std::max(kb, StatusKb("VmRSS")); }
};

// Runs `work` once, returning its wall time in ms; false from `work` ends
// the benchmark with `what`.
double Timed(PeakRss& peak, const char* what, const std::function<bool()>& work) {
  const auto start = Clock::now();
  if (!work()) {
    std::fprintf(stderr, "soak_bench: %s failed\n", what);
    std::exit(1);
  }
  peak.sample();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string Eval(Page& page, const std::string& script) { return page.evaluate(script, 120000); }

bool ConsoleBatch(Page& page) {
  Eval(page, "for (let i = 0; i < 1000; i++) console.log('soak line ' + i + ' of a batch'); 0");
  // The events came before the answer; let the window thread handle them.
  lw::EventLoop::instance().process_pending();
  return true;
}

bool BridgeCalls(Page& page) {
  return Eval(page, "(async () => { for (let i = 0; i < " + std::to_string(kBridgeCalls) +
              "; i++) await window.external.SetGlobalVar('soak' + (i % 100), String(i)); return 'done'; })()") ==
         "done";
}

bool Navigations(Host& app, int port, int round) {
  std::string cmd;
  for (int i = 0; i < kNavigations; ++i)
    cmd += "http://127.0.0.1:" + std::to_string(port) + "/page?r=" + std::to_string(round) + "&n=" +
           std::to_string(i) + "\n";
  // Loaded as the endpoint loads a command file, so its origins are trusted.
  const std::string path = app.home.root + "soak.txt";
  std::ofstream(path, std::ios::binary | std::ios::trunc) << cmd;
  LoadCmdFile(app.script_target(), path);
  if (app.runner.steps().size() != static_cast<size_t>(kNavigations)) return false;
  app.runner.post_advance();
  return lw::EventLoop::instance().spin_until(
      [&] { return app.runner.index() >= kNavigations && !app.runner.waiting_for_load(); }, 600000);
}

bool Captures(Page& page) {
  for (int i = 0; i < kCaptures; ++i)
    if (Eval(page, "window.external.SaveToPNG('soak.png')") != "ok") return false;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 10;
  if (rounds < 1) {
    std::fprintf(stderr, "usage: soak_bench [rounds]\n");
    return 2;
  }
  lw::CommandServer pages("127.0.0.1", 0, [](const lw::HttpRequestData& req) {
    lw::HttpReplyData reply;
    reply.content_type = "text/html";
    reply.body = "<!doctype html><title>soak</title><body>" + req.query + "</body>";
    return reply;
  });

  lwbench::BenchHost host;
  if (!host.StartFor("soak_bench")) return 1;
  // One navigation first: the bridge belongs to the origins the scripts go to.
  if (!Navigations(host.app, pages.port(), -1) ||
      !lw::EventLoop::instance().spin_until([&] { return Eval(host.app.page, "typeof window.external.SetGlobalVar") == "function"; },
                                            20000)) {
    std::fprintf(stderr, "soak_bench: the first page or its bridge is not ready\n");
    return 1;
  }
  const long startRss = StatusKb("VmRSS");
  PeakRss peak{startRss};
  const auto soakStart = Clock::now();

  Kind kinds[] = {{"console lines", 1000 * kConsoleBatches},
                  {"bridge calls", kBridgeCalls},
                  {"navigations", kNavigations},
                  {"captures", kCaptures}};
  long afterFirstRound = 0;
  for (int round = 0; round < rounds; ++round) {
    double ms[4];
    ms[0] = 0;
    for (int b = 0; b < kConsoleBatches; ++b) ms[0] += Timed(peak, "a console batch", [&] { return ConsoleBatch(host.app.page); });
    ms[1] = Timed(peak, "the bridge calls", [&] { return BridgeCalls(host.app.page); });
    ms[2] = Timed(peak, "the navigations", [&] { return Navigations(host.app, pages.port(), round); });
    ms[3] = Timed(peak, "the captures", [&] { return Captures(host.app.page); });
    for (int k = 0; k < 4; ++k) {
      const double per1000 = ms[k] * 1000.0 / kinds[k].ops_per_round;
      if (round == 0) kinds[k].first_ms = per1000;
      kinds[k].last_ms = per1000;
    }
    if (round == 0) afterFirstRound = StatusKb("VmRSS");
    std::fprintf(stderr, "round %d/%d: RSS %ld KB; ms: console %.0f, bridge %.0f, navigations %.0f, captures %.0f\n",
                 round + 1, rounds, StatusKb("VmRSS"), ms[0], ms[1], ms[2], ms[3]);
  }
  const double totalS = std::chrono::duration<double>(Clock::now() - soakStart).count();

  std::printf("soak: %d rounds: %d console lines, %d bridge calls, %d navigations, %d captures in %.0f s\n", rounds,
              rounds * 1000 * kConsoleBatches, rounds * kBridgeCalls, rounds * kNavigations, rounds * kCaptures,
              totalS);
  std::printf("host RSS: start %.1f MB, after round 1 %.1f MB, peak %.1f MB, end %.1f MB\n", startRss / 1024.0,
              afterFirstRound / 1024.0, peak.kb / 1024.0, StatusKb("VmRSS") / 1024.0);
  std::printf("at the end: %d open descriptors, %ld threads\n", OpenDescriptors(), StatusKb("Threads"));
  std::printf("%-14s %14s %14s\n", "ms per 1,000", "first round", "last round");
  for (const Kind& k : kinds) std::printf("%-14s %14.1f %14.1f\n", k.name, k.first_ms, k.last_ms);
  return 0;
}
