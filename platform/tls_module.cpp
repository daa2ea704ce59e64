#include "platform/tls_module.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

namespace lw {

namespace {

constexpr const char* kModuleName = "lanternworks-tls.so";

using OpenFunction = WebSocketClient* (*)(const std::string&, uint16_t, const std::string&);

std::string ProgramFolder() {
  char path[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return {};
  const std::string exe(path, static_cast<size_t>(n));
  return exe.substr(0, exe.rfind('/') + 1);
}

// Beside the program (a build folder), or where an installation keeps its
// libraries (bin/ and lib/lanternworks/ side by side).
std::vector<std::string> Candidates() {
  const std::string folder = ProgramFolder();
  return {folder + kModuleName, folder + "../lib/lanternworks/" + kModuleName};
}

struct Module {
  OpenFunction open = nullptr;
  std::string error;  // why it could not be loaded
};

Module Load() {
  Module module;
  for (const std::string& path : Candidates()) {
    if (::access(path.c_str(), F_OK) != 0) continue;
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      module.error = ::dlerror();
      return module;
    }
    module.open = reinterpret_cast<OpenFunction>(::dlsym(handle, "lw_open_tls_websocket"));
    if (!module.open) module.error = path + " lacks its entry point";
    return module;
  }
  module.error = std::string(kModuleName) + " was not found beside the program";
  return module;
}

// A loaded library belongs to the process: loaded once, by whichever thread
// asks first; a failure stays the answer.
const Module& TheModule() {
  static const Module module = Load();
  return module;
}

}  // namespace

std::unique_ptr<WebSocketClient> OpenTlsWebSocket(const std::string& host, uint16_t port, const std::string& path) {
  const Module& module = TheModule();
  if (!module.open) throw WebSocketConnectError(WsConnectStage::Tls, "TLS is unavailable: " + module.error);
  return std::unique_ptr<WebSocketClient>(module.open(host, port, path));
}

}  // namespace lw
