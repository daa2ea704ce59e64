#include "platform/home_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace lw {
namespace {

constexpr const char* kLockFile = "lanternworks.lock";

std::string HolderOf(int fd) {
  char buf[32] = {};
  const ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
  const int pid = n > 0 ? std::atoi(buf) : 0;
  return pid > 0 ? " (pid " + std::to_string(pid) + ")" : "";
}

// Only for the user reading the refusal: the lock itself is the flock.
void WritePid(int fd) {
  const std::string pid = std::to_string(::getpid()) + "\n";
  if (::ftruncate(fd, 0) == 0) (void)!::pwrite(fd, pid.data(), pid.size(), 0);
}

}  // namespace

std::optional<HomeLock> HomeLock::take(const std::string& home, std::string& why) {
  const std::string path = home + kLockFile;
  // Close-on-exec: a browser or program the host starts must not keep the
  // home locked after the host has ended.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    why = "cannot open the lock file " + path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    why = errno == EWOULDBLOCK ? "home folder " + home + " is in use by another host" + HolderOf(fd) +
                                     "; give each host a home of its own"
                               : "cannot lock " + path + ": " + std::strerror(errno);
    ::close(fd);
    return std::nullopt;
  }
  WritePid(fd);
  return HomeLock(fd);
}

HomeLock::HomeLock(HomeLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

HomeLock::~HomeLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace lw
