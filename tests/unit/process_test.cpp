// Child processes: command-line splitting, exit codes, reaping, signals, and
// what a child inherits.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "support/host_binary.h"
#include "support/temp_home.h"

namespace {

constexpr int kWaitMs = 10000;

// Shell text that prints "leaked" when descriptor `fd` of the host reached
// the child, else "clean".
std::string LeakCheck(int fd) {
  return "if [ -e /proc/self/fd/" + std::to_string(fd) + " ]; then echo leaked; else echo clean; fi";
}

TEST(SplitCommandLine, SplitsTheTableOfCases) {
  struct Case {
    const char* line;
    std::vector<std::string> words;
  };
  const Case cases[] = {
      {"", {}},
      {"   ", {}},
      {"a b\tc", {"a", "b", "c"}},
      {"  a   b  ", {"a", "b"}},
      {"\"/opt/my app/x\" --k=\"v w\" z", {"/opt/my app/x", "--k=v w", "z"}},
      {"a\"b c\"d", {"ab cd"}},
      {"\"\" x", {"", "x"}},
      {"say \\\"hi\\\"", {"say", "\"hi\""}},
      {"C:\\dir\\file", {"C:\\dir\\file"}},
      {"\"open end", {"open end"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(lw::SplitCommandLine(c.line), c.words);
  }
}

TEST(ChildProcess, ReportsTheExitCodeAndLeavesNoZombie) {
  std::string error;
  auto child = lw::ChildProcess::Spawn({"/bin/sh", "-c", "exit 3"}, &error);
  ASSERT_NE(child, nullptr) << error;
  ASSERT_TRUE(child->wait_for_exit(kWaitMs));
  EXPECT_FALSE(child->is_running());
  EXPECT_EQ(child->exit_code(), 3);
  // Reaped: it is no longer our child at all.
  EXPECT_EQ(waitpid(child->pid(), nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  EXPECT_FALSE(child->terminate());  // never signals a reaped pid
}

TEST(ChildProcess, ExitCallbacksRunOnceWhetherRegisteredBeforeOrAfterTheExit) {
  auto child = lw::ChildProcess::Spawn({"sleep", "60"});
  ASSERT_NE(child, nullptr);
  std::mutex lock;
  std::condition_variable changed;
  std::vector<int> codes;  // guarded by lock
  const auto record = [&](int code) {
    std::lock_guard<std::mutex> g(lock);
    codes.push_back(code);
    changed.notify_all();
  };
  child->on_exit(record);
  ASSERT_TRUE(child->kill());
  {
    std::unique_lock<std::mutex> g(lock);
    ASSERT_TRUE(changed.wait_for(g, std::chrono::milliseconds(kWaitMs), [&] { return !codes.empty(); }));
  }
  child->on_exit(record);  // already exited: runs at once, here
  std::lock_guard<std::mutex> g(lock);
  EXPECT_EQ(codes, (std::vector<int>{128 + SIGKILL, 128 + SIGKILL}));
}

TEST(ChildProcess, KillStopsARunningChild) {
  auto child = lw::ChildProcess::Spawn({"sleep", "60"});
  ASSERT_NE(child, nullptr);
  EXPECT_TRUE(child->is_running());
  EXPECT_FALSE(child->wait_for_exit(0));
  EXPECT_TRUE(child->kill());
  ASSERT_TRUE(child->wait_for_exit(kWaitMs));
  EXPECT_EQ(child->exit_code(), 128 + 9);
}

TEST(ChildProcess, AHurriedExitKillsTheMarkedChildrenStillRunning) {
  auto marked = lw::ChildProcess::Spawn({"sleep", "60"});
  auto unmarked = lw::ChildProcess::Spawn({"sleep", "60"});
  ASSERT_TRUE(marked && unmarked);
  lw::KillAtHurriedExit(marked);
  // One already ended and released is passed over.
  auto gone = lw::ChildProcess::Spawn({"true"});
  ASSERT_TRUE(gone && gone->wait_for_exit(10000));
  lw::KillAtHurriedExit(gone);
  gone.reset();
  lw::KillChildrenAtHurriedExit();
  ASSERT_TRUE(marked->wait_for_exit(10000));
  EXPECT_EQ(marked->exit_code(), 128 + SIGKILL);
  EXPECT_TRUE(unmarked->is_running());
  unmarked->kill();
}

// The browser of a host killed outright must not run on for good: a tied
// child ends with the thread that started it, and keeps its own pid.
TEST(ChildProcess, ATiedChildEndsWithTheThreadThatStartedIt) {
  std::shared_ptr<lw::ChildProcess> child;
  bool running = false;
  std::thread([&] {
    child = lw::ChildProcess::SpawnTiedToHost({"/bin/sleep", "600"});
    // The thread ends only once the program runs, so it is the program
    // that the tie must end.
    running = child && lwtest::PollUntil(
                           [&] {
                             std::ifstream comm("/proc/" + std::to_string(child->pid()) + "/comm");
                             std::string name;
                             return std::getline(comm, name) && name == "sleep";
                           },
                           kWaitMs);
  }).join();
  ASSERT_NE(child, nullptr);
  ASSERT_TRUE(running);
  ASSERT_TRUE(child->wait_for_exit(kWaitMs));
  EXPECT_EQ(child->exit_code(), 128 + 9);

  std::string error;
  EXPECT_EQ(lw::ChildProcess::SpawnTiedToHost({"/nonexistent/program"}, &error), nullptr);
  EXPECT_EQ(error, "No such file or directory");
}

// The browser's output goes to its log file, and none of the host's
// descriptors (its sockets, its log) go along; a name without a folder is
// looked for in PATH.
TEST(ChildProcess, ATiedChildWritesToItsOutputFileWithoutTheHostsDescriptors) {
  lwtest::TempHome dir;
  const int inherited = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  ASSERT_GE(inherited, 3);
  const std::string script = "echo out; echo err >&2; " + LeakCheck(inherited);
  dir.write("browser.txt", "before\n");
  std::string error;
  auto child = lw::ChildProcess::SpawnTiedToHost({"sh", "-c", script}, &error, dir.file("browser.txt"));
  ::close(inherited);
  ASSERT_NE(child, nullptr) << error;
  ASSERT_TRUE(child->wait_for_exit(kWaitMs));
  EXPECT_EQ(child->exit_code(), 0);
  EXPECT_EQ(dir.read("browser.txt"), "before\nout\nerr\nclean\n");
}

TEST(ChildProcess, AMissingProgramFailsWithTheSystemText) {
  std::string error;
  EXPECT_EQ(lw::ChildProcess::Spawn({"/nonexistent/program"}, &error), nullptr);
  EXPECT_EQ(error, "No such file or directory");
  EXPECT_EQ(lw::ChildProcess::Spawn({}, &error), nullptr);
}

// A detached child runs in the folder it is given and gets none of the
// host's descriptors (an open socket there would outlive the host).
TEST(SpawnDetached, RunsInItsFolderWithoutTheHostsDescriptors) {
  lwtest::TempHome dir;
  const int inherited = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  ASSERT_GE(inherited, 3);
  const std::string script = "pwd > out.txt; " + LeakCheck(inherited) + " >> out.txt; mv out.txt done.txt";
  std::string error;
  const int pid = lw::SpawnDetached({"/bin/sh", "-c", script}, dir.path(), &error);
  ::close(inherited);
  ASSERT_GT(pid, 0) << error;

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
  while (!dir.exists("done.txt") && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::string folder = dir.path();
  folder.pop_back();
  EXPECT_EQ(dir.read("done.txt"), folder + "\nclean\n");
}

}  // namespace
