// Entry of the lanternworks program: picks the home folder, builds the main
// window's state, shows it (which starts the browser session) and runs the
// window thread's loop until the window closes.
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "app/form.h"
#include "app/window_messages.h"
#include "app/host_exit.h"
#include "platform/event_loop.h"

namespace {

void PrintHelp() {
  std::puts(
      "Usage: lanternworks [--home DIR]\n"
      "\n"
      "Starts Chromium with remote debugging, attaches to one page and runs the\n"
      "command file cmd.txt of the home folder step by step.\n"
      "\n"
      "  --home DIR   home folder (config.ini, cmd.txt, token.txt, include/, log/ ...);\n"
      "               default: $LANTERNWORKS_HOME, else the executable's folder\n"
      "  --help       show this text\n"
      "  --version    show the version\n"
      "\n"
      "SIGINT or SIGTERM closes the host in order (tokens and position saved).");
}

std::string ExecutableFolder() {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return std::filesystem::current_path().string();
  buf[n] = '\0';
  return std::filesystem::path(buf).parent_path().string();
}

std::string AbsoluteFolder(const std::string& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  std::string abs = std::filesystem::absolute(dir, ec).lexically_normal().string();
  if (abs.empty()) abs = dir;
  if (abs.back() != '/') abs += '/';
  return abs;
}

// SIGINT/SIGTERM become an ordered close on the window thread; a second
// signal ends the process at once for a close that hangs.
void StartSignalThread() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([set] {
    int sig = 0;
    sigwait(&set, &sig);
    PostFormMessage(WM_CLOSE);
    sigwait(&set, &sig);
    std::_Exit(128 + sig);
  }).detach();
}

}  // namespace

int main(int argc, char** argv) {
  std::string home;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      PrintHelp();
      return 0;
    }
    if (arg == "--version") {
      std::printf("lanternworks %s\n", LW_VERSION);
      return 0;
    }
    if (arg == "--home" && i + 1 < argc) {
      home = argv[++i];
    } else if (arg.rfind("--home=", 0) == 0) {
      home = arg.substr(7);
    } else {
      std::fprintf(stderr, "lanternworks: unknown option %s (see --help)\n", arg.c_str());
      return 2;
    }
  }
  if (home.empty()) {
    const char* env = std::getenv("LANTERNWORKS_HOME");
    home = (env && *env) ? env : ExecutableFolder();
  }

  StartSignalThread();  // before any other thread, so all inherit the mask
  auto& loop = lw::EventLoop::instance();
  loop.bind_to_current_thread();

  TForm1 form;
  Form1 = &form;
  form.Construct(AbsoluteFolder(home));
  // The first show comes as the loop's first event, after construction.
  loop.post([] { Form1->FormShow(); });
  loop.run();
  ReleaseHostAtExit();
  Form1 = nullptr;
  return 0;
}
