#include "app/ports_file.h"

#include <unistd.h>

#include <cstdio>
#include <exception>

#include "app/form.h"
#include "app/globals.h"
#include "base/log.h"
#include "base/text_file.h"
#include "platform/http_server.h"

namespace {

std::string PortsFilePath() { return g_ExeDir + "ports.txt"; }

}  // namespace

std::string PortsFileText(int browserPort, int endpointPort, int pid) {
  return "browser=" + std::to_string(browserPort) + "\nendpoint=" + std::to_string(endpointPort) +
         "\npid=" + std::to_string(pid) + "\n";
}

void WritePortsFile() {
  if (!Form1) return;
  const int endpoint = Form1->endpoint.port();
  try {
    WriteFileAtomically(PortsFilePath(), PortsFileText(Form1->BrowserPort, endpoint, ::getpid()));
  } catch (const std::exception& e) {
    WriteLog(std::string("ports.txt not written: ") + e.what());
  }
}

void RemovePortsFile() { std::remove(PortsFilePath().c_str()); }
