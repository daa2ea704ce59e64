#pragma once
// One host per home: two hosts on one home would share its browser profile,
// token.txt and log, and the second would drive the first one's browser. The
// lock is an advisory lock on a file in the home, held as long as the
// process lives; the kernel drops it when the process ends however it ends,
// so a killed host leaves nothing to clean up.
#include <optional>
#include <string>

namespace lw {

class HomeLock {
 public:
  // Takes the lock of `home` (ending in '/'). nullopt when another process
  // holds it; `why` then says who ("in use by another host (pid 123)") or
  // why the lock file cannot be used.
  static std::optional<HomeLock> take(const std::string& home, std::string& why);
  HomeLock(HomeLock&& other) noexcept;
  HomeLock& operator=(HomeLock&&) = delete;
  HomeLock(const HomeLock&) = delete;
  ~HomeLock();

 private:
  explicit HomeLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace lw
