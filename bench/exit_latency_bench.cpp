// Time from the last step to process exit: the lanternworks program run as a
// user runs it (Quit=1, a fresh home, its own browser), beside a raw client
// that starts the same browser, connects and sends Browser.close, timed from
// the send to the browser's exit. Each side runs kRuns times; the figures
// are the median and the worst. Not a test: nothing is asserted.
//
//   build-*/bench/exit_latency_bench [path/to/lanternworks]
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/program_run.h"

namespace {

constexpr int kRuns = 5;

void Report(const char* name, std::vector<double> runs) {
  std::sort(runs.begin(), runs.end());
  if (runs.empty() || runs.front() < 0) {
    std::printf("%-44s failed\n", name);
    return;
  }
  const size_t n = runs.size();
  const double median = n % 2 ? runs[n / 2] : (runs[n / 2 - 1] + runs[n / 2]) / 2;
  std::printf("%-44s median %7.1f ms   worst %7.1f ms   (%zu runs)\n", name, median, runs.back(), n);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string program = lwbench::ProgramPath(argc, argv);
  std::vector<double> host, raw;
  // Alternated, so both sides see the same machine load.
  for (int i = 0; i < kRuns; ++i) {
    host.push_back(lwbench::RunProgram(program).exit_ms);
    raw.push_back(lwbench::RawBrowserClose());
  }
  Report("host: last step to process exit", host);
  Report("raw client: Browser.close to browser exit", raw);
  return 0;
}
