#pragma once
// A whole host with a headless browser of its own, in the benchmark's
// process: a temporary home with free browser and endpoint ports, a Host
// constructed on it and shown. Window thread (the benchmark's main thread).

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/host.h"
#include "platform/console.h"
#include "platform/event_loop.h"
#include "platform/free_port.h"
#include "platform/process.h"

namespace lwbench {

struct BenchHost {
  std::string home;
  Host app;

  // Binds the loop to this thread, silences the console and starts the
  // host; on failure says so on standard error under the benchmark's name.
  bool StartFor(const char* benchName) {
    lw::EventLoop::instance().bind_to_current_thread();
    lw::Console::instance().set_echo_for_testing(false);
    if (Start()) return true;
    std::fprintf(stderr, "%s: the browser session did not start\n", benchName);
    return false;
  }

  // True when the CDP session is ready.
  bool Start() {
    char templ[] = "/tmp/lw-bench-XXXXXX";
    if (!::mkdtemp(templ)) return false;
    home = std::string(templ) + "/";
    std::ofstream(home + "config.ini") << "[Browser]\nChromeExe=/usr/bin/chromium\nPort=" << lw::FreeLoopbackPort()
                                       << "\nExtraArgs=--no-first-run --disable-background-networking "
                                          "--disable-component-update --disable-sync --disable-gpu\n"
                                       << "[HTTPServer]\nPort=" << lw::FreeLoopbackPort() << "\n";
    app.construct(home);
    app.start_session();
    return app.browser.ready;
  }

  ~BenchHost() {
    if (app.browser.process) app.browser.process->kill();
    app.release_at_exit();
    lw::EventLoop::instance().process_pending();
    std::error_code ec;
    if (!home.empty()) std::filesystem::remove_all(home, ec);
  }
};

}  // namespace lwbench
