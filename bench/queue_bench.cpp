// Queue mode on this machine: 1, 2 and 4 hosts (the lanternworks program as
// users run it, --queue, each with its own home and browser) drain the same
// jobs from a real MariaDB server. Reports jobs per minute, the wall time
// per job, and where each job's processor time goes: the host process
// itself against its browser's processes. Not a test: nothing is asserted.
//
//   build-*/bench/queue_bench [path/to/lanternworks] [jobs]
//
// Uses the server of LW_TEST_MARIADB_PORT (see tests/support/mariadb_server.h)
// or starts a private one.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/database.h"
#include "platform/process.h"
#include "queue/job_table.h"
#include "support/http_test_server.h"
#include "support/mariadb_server.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kBrowserArgs =
    "--no-first-run --disable-background-networking --disable-component-update --disable-sync --disable-gpu";

std::string ProgramPath(int argc, char** argv) {
  if (argc > 1) return argv[1];
  return (std::filesystem::canonical("/proc/self/exe").parent_path().parent_path() / "lanternworks").string();
}

std::string TempFolder() {
  // mkdtemp writes the chosen name over the X's, so this has to be a writable array. The slash
  // added to the result lets callers append file names directly.
  char templ[] = "/tmp/lw-queue-bench-XXXXXX";
  return ::mkdtemp(templ) ? std::string(templ) + "/" : "";
}

// A file that cannot be opened reads as "", which is how a process that ended after it was listed
// comes out of ProcessCpuSeconds as 0.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// utime + stime of one process, in seconds; `parent` set to its parent's pid.
double ProcessCpuSeconds(int pid, int* parent) {
  const std::string stat = ReadAll("/proc/" + std::to_string(pid) + "/stat");
  // The program name stands in parentheses and may itself hold spaces or parentheses, so fields
  // are counted from the last ')'.
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::vector<std::string> fields;
  std::string field;
  // Starts past ") " and runs one step beyond the text, so that the last field is pushed too.
  for (std::size_t i = close + 2; i <= stat.size(); ++i) {
    if (i == stat.size() || stat[i] == ' ') {
      fields.push_back(field);
      field.clear();
    } else {
      field += stat[i];
    }
  }
  // fields[0] is the third field of the stat line, so the parent's pid (4th) is fields[1], and
  // utime and stime (14th and 15th) are fields[11] and fields[12]. On either early return `parent`
  // is left untouched.
  if (fields.size() < 13) return 0;
  if (parent) *parent = std::atoi(fields[1].c_str());
  // Both counts are in clock ticks: 150 + 50 ticks at 100 per second give 2.0 seconds.
  return (std::atof(fields[11].c_str()) + std::atof(fields[12].c_str())) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

struct Cpu {
  double host = 0, browser = 0;
};

// The host's own time, and that of every process below it (its browser).
Cpu CpuOf(const std::vector<int>& hosts) {
  std::vector<std::pair<int, int>> parentOf;
  std::vector<std::pair<int, double>> cpu;
  if (DIR* proc = ::opendir("/proc")) {
    while (dirent* e = ::readdir(proc)) {
      const int pid = std::atoi(e->d_name);
      // atoi gives 0 for entries that are not processes, such as "self" or "..".
      if (pid <= 0) continue;
      int parent = 0;
      const double seconds = ProcessCpuSeconds(pid, &parent);
      parentOf.emplace_back(pid, parent);
      cpu.emplace_back(pid, seconds);
    }
    ::closedir(proc);
  }
  // Grows the set from the hosts down until a pass adds nobody, since a child may be listed before
  // its parent. With host 100, its child 200 and grandchild 300 listed as 300, 200, the first pass
  // adds 200, the second 300, and the third ends the loop.
  std::set<int> below(hosts.begin(), hosts.end());
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [pid, parent] : parentOf)
      if (below.count(parent) && !below.count(pid)) grew = below.insert(pid).second || grew;
  }
  Cpu out;
  for (const auto& [pid, seconds] : cpu) {
    // `below` holds the hosts as well, so they must be tested first or their time would count as
    // the browser's.
    if (std::find(hosts.begin(), hosts.end(), pid) != hosts.end()) out.host += seconds;
    else if (below.count(pid)) out.browser += seconds;
  }
  return out;
}

// First column of the first row, or "" when there is none, which atof in the callers turns into 0.
std::string Scalar(lw::Database& db, const std::string& sql) {
  const lw::DbRows rows = db.query(sql);
  return rows.rows.empty() || rows.rows[0].empty() ? "" : rows.rows[0][0];
}

struct Figures {
  int hosts = 0;
  double jobsPerMinute = 0, wallMsPerJob = 0, hostCpuMsPerJob = 0, browserCpuMsPerJob = 0;
  bool ok = false;
};

Figures RunWith(int hostCount, int jobs, const std::string& program, lw::Database& db, const std::string& dbName,
                const lwtest::HttpTestServer& page) {
  Figures f;
  f.hosts = hostCount;
  // Each host count starts from an empty table, so the totals below cover this run alone.
  db.execute("DROP TABLE IF EXISTS jobs");
  JobTable(db, "jobs", "bench").create_if_missing();
  auto& server = lwtest::MariaDbServer::shared();
  std::vector<std::shared_ptr<lw::ChildProcess>> hosts;
  std::vector<std::string> homes;
  for (int i = 0; i < hostCount; ++i) {
    const std::string home = TempFolder();
    // The stream is a temporary: it is flushed and closed at the end of this statement, before the
    // host that reads the file is spawned.
    std::ofstream(home + "config.ini") << "[Browser]\nChromeExe=/usr/bin/chromium\nPort=0\nExtraArgs=" << kBrowserArgs
                                       << "\n[HTTPServer]\nPort=0\n[database]\nHostName=127.0.0.1\nPort="
                                       << server.port() << "\nDatabase=" << dbName << "\nUserName=" << server.user()
                                       << "\nPassword=" << server.password() << "\n[Queue]\nTable=jobs\nPollInterval=50\n";
    hosts.push_back(lw::ChildProcess::Spawn({program, "--queue", "--quiet", "--home", home}, nullptr, home + "out.txt"));
    homes.push_back(home);
  }
  std::vector<int> pids;
  for (const auto& h : hosts)
    if (h) pids.push_back(h->pid());
  // Ready once each host has written its ports: its browser is up.
  const auto readyBy = Clock::now() + std::chrono::minutes(3);
  // All hosts share one deadline, so the wait is about three minutes in total, not per host; after
  // it the run goes on regardless.
  for (const std::string& home : homes)
    while (!std::filesystem::exists(home + "ports.txt") && Clock::now() < readyBy)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::this_thread::sleep_for(std::chrono::seconds(1));  // let start-up work settle before the baseline

  const Cpu before = CpuOf(pids);
  // The hosts are already polling, so early jobs may start while later ones are still being
  // inserted. The steps contain single quotes and need escape(); the tokens reach the server with
  // a literal \r\n, which it turns into a line break.
  for (int n = 1; n <= jobs; ++n)
    db.execute("INSERT INTO jobs (steps, tokens) VALUES ('" +
               db.escape(page.url("/page.html?n=" + std::to_string(n)) +
                         "\nwindow.external.ExecuteNative('SetToken=1&tok_out=<#tok_in>-done')\n") +
               "', 'tok_in=" + std::to_string(n) + "\\r\\n')");
  const auto doneBy = Clock::now() + std::chrono::minutes(10);
  // Failed jobs count as finished, so one failure does not hold the loop until its deadline.
  while (Scalar(db, "SELECT COUNT(*) FROM jobs WHERE state IN ('done','failed')") != std::to_string(jobs) &&
         Clock::now() < doneBy)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Must be read before the hosts are terminated, because their /proc entries go with them.
  const Cpu after = CpuOf(pids);

  // A job that succeeded only on a later attempt also makes this false.
  f.ok = Scalar(db, "SELECT COUNT(*) FROM jobs WHERE state='done' AND attempts=1") == std::to_string(jobs);
  // Taken from the table's own timestamps, so the 100 ms polling above does not blur it. 60 jobs
  // over 30000 ms give 60 * 60000 / 30000 = 120 per minute.
  const double spanMs = std::atof(Scalar(db, "SELECT TIMESTAMPDIFF(MICROSECOND, MIN(started_at), MAX(ended_at)) / 1000 FROM jobs").c_str());
  f.jobsPerMinute = spanMs > 0 ? jobs * 60000.0 / spanMs : 0;
  f.wallMsPerJob = std::atof(Scalar(db, "SELECT AVG(TIMESTAMPDIFF(MICROSECOND, started_at, ended_at)) / 1000 FROM jobs").c_str());
  // Subtracting the baseline removes start-up cost: 3 more seconds over 60 jobs are 50 ms per job.
  f.hostCpuMsPerJob = (after.host - before.host) * 1000 / jobs;
  f.browserCpuMsPerJob = (after.browser - before.browser) * 1000 / jobs;

  // All are told to stop before any is waited for, so they shut down side by side; the homes are
  // removed only after that.
  for (const auto& h : hosts)
    if (h) h->terminate();
  for (const auto& h : hosts)
    if (h && !h->wait_for_exit(60000)) h->kill();
  for (const std::string& home : homes) std::filesystem::remove_all(home);
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string program = ProgramPath(argc, argv);
  // At least one job, since the per-job figures divide by this; text that is not a number also
  // becomes 1.
  const int jobs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 60;
  auto& server = lwtest::MariaDbServer::shared();
  lwtest::ScratchDatabase scratch;
  auto db = lw::Database::connect("127.0.0.1", server.port(), scratch.name(), server.user(), server.password());
  lwtest::HttpTestServer page;
  page.serve("/page.html", "text/html", "<!doctype html><title>job</title><p>work</p>");

  std::printf("queue_bench: %d jobs (navigate + one bridge call each), %u cores\n", jobs,
              std::thread::hardware_concurrency());
  std::printf("%-6s %12s %12s %14s %16s %12s\n", "hosts", "jobs/min", "wall ms/job", "host cpu ms/job",
              "browser cpu ms/job", "host share");
  for (const int hosts : {1, 2, 4}) {
    const Figures f = RunWith(hosts, jobs, program, *db, scratch.name(), page);
    const double total = f.hostCpuMsPerJob + f.browserCpuMsPerJob;
    // The share is the host's part of both times: 5 ms beside 45 ms prints 10.0%.
    std::printf("%-6d %12.1f %12.1f %14.2f %16.2f %11.1f%%%s\n", f.hosts, f.jobsPerMinute, f.wallMsPerJob,
                f.hostCpuMsPerJob, f.browserCpuMsPerJob, total > 0 ? 100 * f.hostCpuMsPerJob / total : 0,
                f.ok ? "" : "  (not every job done once!)");
    // Shows each row as soon as its run ends, even when the output goes to a pipe or file.
    std::fflush(stdout);
  }
  return 0;
}
