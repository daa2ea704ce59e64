/*
 * Keeps a small text file in the home folder that tells other programs this host's ports and
 * process id.
 */
#include "app/ports_file.h"

#include <unistd.h>

#include <cstdio>
#include <exception>

#include "base/log.h"
#include "base/text_file.h"
#include "platform/http_server.h"

namespace {

// The root is joined without a separator, so it must already end in '/'.
std::string PortsFilePath(const HomePaths& home) { return home.root + "ports.txt"; }

}  // namespace

std::string PortsFileText(int browserPort, int endpointPort, int pid) {
  return "browser=" + std::to_string(browserPort) + "\nendpoint=" + std::to_string(endpointPort) +
         "\npid=" + std::to_string(pid) + "\n";
}

void WritePortsFile(const HomePaths& home, int browserPort, int endpointPort) {
  try {
    WriteFileAtomically(PortsFilePath(home), PortsFileText(browserPort, endpointPort, ::getpid()));
  } catch (const std::exception& e) {
    WriteLog(std::string("ports.txt not written: ") + e.what());
  }
}

// The result is ignored: a file that was never written is no error here.
void RemovePortsFile(const HomePaths& home) { std::remove(PortsFilePath(home).c_str()); }
