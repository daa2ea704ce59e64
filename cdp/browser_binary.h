#pragma once
// Debian starts Chromium through a shell script (/usr/bin/chromium) that
// sources /etc/chromium.d and then execs the real binary. The script prints
// shell errors of its own on some machines (its /dev/shm test breaks when
// findmnt answers two lines) and adds switches the host does not want, so
// the host starts the binary behind it directly.
#include <string>
#include <string_view>

// The binary a launcher script of that shape execs ("/usr/lib/chromium/chromium"
// for APPNAME=chromium and LIBDIR=/usr/lib/$APPNAME); "" when `scriptText`
// is not such a script.
std::string LauncherScriptBinary(std::string_view scriptText);

// `exe`, or the executable binary behind it when `exe` is such a launcher.
std::string BrowserBinary(const std::string& exe);

// The launcher's guard against a small /dev/shm, where the browser would
// crash: true when the host should pass --disable-dev-shm-usage itself.
bool SharedMemoryTooSmall();
