#pragma once
// ports.txt in the home: the ports this host's browser and endpoint listen
// on, for programs that talk to a host started with Port=0 (several hosts
// on one machine). "browser=N", "endpoint=N" (0: not listening) and
// "pid=N", one per line; rewritten when a relaunched browser picks a new
// port, removed when the host ends.
#include <string>

#include "base/home_paths.h"

// A failed write is logged, never fatal.
void WritePortsFile(const HomePaths& home, int browserPort, int endpointPort);
void RemovePortsFile(const HomePaths& home);
std::string PortsFileText(int browserPort, int endpointPort, int pid);
