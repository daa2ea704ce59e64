#pragma once
// A whole host with a headless browser of its own, in the benchmark's
// process: a temporary home with free browser and endpoint ports, Form1
// constructed on it and shown. Window thread (the benchmark's main thread).
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/form.h"
#include "app/host_exit.h"
#include "platform/console.h"
#include "platform/event_loop.h"
#include "platform/process.h"

namespace lwbench {

// A port on 127.0.0.1 that nothing listened on when asked; 0 when none.
inline int FreeTcpPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    port = ntohs(addr.sin_port);
  ::close(fd);
  return port;
}

struct BenchHost {
  std::string home;
  TForm1 form;

  // Binds the loop to this thread, silences the console and starts the
  // host; on failure says so on standard error under the benchmark's name.
  bool StartFor(const char* benchName) {
    lw::EventLoop::instance().bind_to_current_thread();
    lw::Console::instance().set_echo(false);
    if (Start()) return true;
    std::fprintf(stderr, "%s: the browser session did not start\n", benchName);
    return false;
  }

  // True when the CDP session is ready.
  bool Start() {
    char templ[] = "/tmp/lw-bench-XXXXXX";
    if (!::mkdtemp(templ)) return false;
    home = std::string(templ) + "/";
    std::ofstream(home + "config.ini") << "[Browser]\nChromeExe=/usr/bin/chromium\nPort=" << FreeTcpPort()
                                       << "\nExtraArgs=--no-first-run --disable-background-networking "
                                          "--disable-component-update --disable-sync --disable-gpu\n"
                                       << "[HTTPServer]\nPort=" << FreeTcpPort() << "\n";
    Form1 = &form;
    form.Construct(home);
    form.FormShow();
    return form.CdpReady;
  }

  ~BenchHost() {
    if (form.ChromeProcess) form.ChromeProcess->kill();
    ReleaseHostAtExit();
    lw::EventLoop::instance().process_pending();
    Form1 = nullptr;
    std::error_code ec;
    if (!home.empty()) std::filesystem::remove_all(home, ec);
  }
};

}  // namespace lwbench
