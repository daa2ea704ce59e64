// A host killed outright (SIGKILL, the out-of-memory killer) has no say in
// what happens to its browser: the browser must end by itself, whatever
// point of starting or relaunching it the host had reached.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/browser_host.h"
#include "support/host_binary.h"

namespace lwtest {
namespace {

constexpr int kWaitMs = 60000;
using Clock = std::chrono::steady_clock;

// The children of `pid`'s main thread, the window thread that starts the browser.
std::vector<int> ChildrenOf(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  std::vector<int> children;
  for (int child; in >> child;) children.push_back(child);
  return children;
}

// The first child of `pid` other than `old`, looked for without pause: the
// moment right after the spawn is the one that matters. 0 after the time-out.
int AwaitChild(int pid, int old, int timeout_ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (Clock::now() < deadline) {
    for (int child : ChildrenOf(pid))
      if (child != old) return child;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  return 0;
}

enum class KillPoint { BrowserSpawned, DuringStart, RelaunchSpawned, AfterLoss };

const char* Name(KillPoint point) {
  switch (point) {
    case KillPoint::BrowserSpawned: return "as the browser is spawned";
    case KillPoint::DuringStart: return "at a random moment of the start";
    case KillPoint::RelaunchSpawned: return "as the new browser is spawned after a loss";
    default: return "at a random moment after a loss";
  }
}

// Runs the host on `home` and kills it at `point`.
void KillHostAt(KillPoint point, TempHome& home, std::mt19937& random) {
  std::remove(home.file("ports.txt").c_str());  // left by the host killed before
  HostBinary host({"--home", home.path()}, {{"DISPLAY", ""}});
  const auto pause = [&](int most_ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, most_ms)(random)));
  };
  if (point == KillPoint::BrowserSpawned) {
    ASSERT_NE(AwaitChild(host.pid(), 0, kWaitMs), 0) << "no browser was started";
  } else if (point == KillPoint::DuringStart) {
    pause(1000);
  } else {
    ASSERT_TRUE(PollUntil([&] { return home.exists("ports.txt"); }, kWaitMs)) << "the browser did not start";
    const std::vector<int> children = ChildrenOf(host.pid());
    ASSERT_EQ(children.size(), 1u);
    ::kill(children[0], SIGKILL);
    if (point == KillPoint::RelaunchSpawned)
      ASSERT_NE(AwaitChild(host.pid(), children[0], kWaitMs), 0) << "no browser was started again";
    else
      pause(400);
  }
  host.signal(SIGKILL);
  ASSERT_TRUE(host.wait(kWaitMs).has_value());
}

// Two hosts are killed side by side, 50 times each, every host on one of
// two homes of its worker in turn: a home is never used again before the
// browser killed on it has had a moment to go.
TEST(KilledHostE2E, NoBrowserOutlivesAHostKilledWhileStartingOrRelaunchingIt) {
  constexpr int kWorkers = 2, kHomesEach = 2, kKillsEach = 50;
  std::vector<std::unique_ptr<TempHome>> homes;
  for (int i = 0; i < kWorkers * kHomesEach; ++i) {
    homes.push_back(std::make_unique<TempHome>());
    homes.back()->write_config(
        "[Browser]\nChromeExe=/usr/bin/chromium\nPort=0\nSaveLog=1\nStartRetries=0\n"
        "ExtraArgs=--no-first-run --disable-background-networking --disable-component-update --disable-sync "
        "--disable-gpu\n[HTTPServer]\nPort=0\n");
    homes.back()->write_cmd("sleep 600000\n");
  }
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  // Most kills fall on the start, the cheapest to reach; the spawn itself,
  // the moment a tie made too late would miss, is hit on purpose.
  const KillPoint points[] = {KillPoint::BrowserSpawned, KillPoint::DuringStart, KillPoint::BrowserSpawned,
                              KillPoint::DuringStart,    KillPoint::BrowserSpawned, KillPoint::DuringStart,
                              KillPoint::BrowserSpawned, KillPoint::DuringStart,    KillPoint::RelaunchSpawned,
                              KillPoint::AfterLoss};
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w)
    workers.emplace_back([&, w] {
      std::mt19937 random(seed + static_cast<unsigned>(w));
      for (int i = 0; i < kKillsEach && !HasFatalFailure(); ++i) {
        const KillPoint point = points[i % std::size(points)];
        SCOPED_TRACE("worker " + std::to_string(w) + ", kill " + std::to_string(i + 1) + " " + Name(point));
        KillHostAt(point, *homes[static_cast<std::size_t>(w * kHomesEach + i % kHomesEach)], random);
      }
    });
  for (std::thread& worker : workers) worker.join();
  // A browser killed by its tie still takes a moment to go, with its helpers.
  for (const auto& home : homes) {
    EXPECT_TRUE(PollUntil([&] { return ProcessesWithArg(home->path()).empty(); }, kWaitMs))
        << ProcessesWithArg(home->path()).size() << " processes of " << home->path() << " are left";
    for (int pid : ProcessesWithArg(home->path())) ::kill(pid, SIGKILL);
  }
}

}  // namespace
}  // namespace lwtest
