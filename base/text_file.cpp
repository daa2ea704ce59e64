/*
 * Reads whole files and replaces files by writing a temporary file beside them and renaming it
 * over the old one. WriteFileAtomically does this in one call, under a process-wide lock and with
 * an fsync before the rename; FileBeingWritten spreads the steps over its constructor, write and
 * commit, with neither lock nor fsync. Both build temporary names from the same mark, which
 * RemoveStaleTemporaries matches later. A failed open, read, write or rename throws with the path
 * and the errno text, while ReplaceProblem returns that text instead.
 */
#include "base/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <stdexcept>

namespace {

constexpr const char* kTemporaryMark = ".lwtmp-";

// Process-wide on purpose: files are replaced from any thread (the window
// thread, the queue worker, the endpoint's), and the exit holds this lock so
// that no replace is cut short by the process ending. Recursive: the thread
// that ends the process still writes its own last files under it.
std::recursive_mutex& ReplaceLock() {
  static std::recursive_mutex lock;
  return lock;
}

std::runtime_error FileError(const char* what, const std::string& path, int err) {
  return std::runtime_error(std::string(what) + " \"" + path + "\". " + std::strerror(err));
}

// The file a write to `path` must replace: the target when `path` is a link.
std::string ReplacedFile(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::is_symlink(path, ec)) return path;
  const auto target = std::filesystem::weakly_canonical(path, ec);
  return ec ? path : target.string();
}

// write() may take only part of the bytes, so the rest is offered again until none is left. On
// false, errno is still that of the failed write, and callers read it at once.
bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

mode_t ModeForNewFile() {
  // umask() reports the mask only by setting a new one, so the second call puts it back. A mask of
  // 022 gives 0666 & ~022 = 0644.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

}  // namespace

std::string ReadFileBytes(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw FileError("Cannot open file", path, errno);
  std::string bytes;
  char block[65536];
  for (;;) {
    const ssize_t n = ::read(fd, block, sizeof block);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, because close() may overwrite errno.
      const int err = errno;
      ::close(fd);
      throw FileError("Cannot read file", path, err);
    }
    bytes.append(block, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return bytes;
}

void WriteFileAtomically(const std::string& path, std::string_view bytes) {
  const std::lock_guard<std::recursive_mutex> replacing(ReplaceLock());
  const std::string target = ReplacedFile(path);
  // Built from the resolved target, not from `path`, because rename() cannot cross file systems
  // and a link may lead to another one.
  std::string temp = target + kTemporaryMark + "XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) throw FileError("Cannot create file", path, errno);

  struct stat old {};
  // mkstemp() creates the file as 0600, so the mode has to be set explicitly; 07777 strips the
  // file-type bits from st_mode.
  const mode_t mode = ::stat(target.c_str(), &old) == 0 ? (old.st_mode & 07777) : ModeForNewFile();
  bool ok = ::fchmod(fd, mode) == 0 && WriteAll(fd, bytes) && ::fsync(fd) == 0;
  int err = ok ? 0 : errno;
  // The descriptor is closed in either case, but a close error counts only when nothing failed
  // earlier, so the first cause is the one reported.
  if (::close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (ok && ::rename(temp.c_str(), target.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    ::unlink(temp.c_str());
    throw FileError("Cannot write file", path, err);
  }
}

std::string ReplaceProblem(const std::string& path) {
  const std::string target = ReplacedFile(path);
  std::error_code ec;
  // A temporary file can be made beside a directory, yet the rename over it would fail, so this
  // case needs its own test.
  if (std::filesystem::is_directory(target, ec)) return std::strerror(EISDIR);
  std::string temp = target + kTemporaryMark + "XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return std::strerror(errno);
  ::close(fd);
  ::unlink(temp.c_str());
  return "";
}

FileBeingWritten::FileBeingWritten(const std::string& path) : path_(path), temp_(path + kTemporaryMark + "XXXXXX") {
  fd_ = ::mkstemp(temp_.data());
  if (fd_ < 0) throw std::runtime_error("cannot create " + path_ + ": " + std::strerror(errno));
  ::fchmod(fd_, ModeForNewFile() & 0644);
}

FileBeingWritten::~FileBeingWritten() {
  if (fd_ < 0) return;
  ::close(fd_);
  ::unlink(temp_.c_str());
}

void FileBeingWritten::fail(int err) {
  ::close(fd_);
  // Marks the file as dealt with, so the destructor does not close or unlink it a second time.
  fd_ = -1;
  ::unlink(temp_.c_str());
  throw std::runtime_error("cannot write " + path_ + ": " + std::strerror(err));
}

void FileBeingWritten::write(std::string_view bytes) {
  if (!WriteAll(fd_, bytes)) fail(errno);
}

void FileBeingWritten::commit() {
  const int fd = fd_;
  // Cleared before anything can fail: from here on the destructor does nothing, and commit removes
  // the temporary file itself on error.
  fd_ = -1;
  if (::close(fd) != 0 || ::rename(temp_.c_str(), path_.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp_.c_str());
    throw std::runtime_error("cannot write " + path_ + ": " + std::strerror(err));
  }
}

// Waits for a replace running on another thread, then keeps the lock, as nothing here unlocks it.
void HoldFileReplacesForExit() { ReplaceLock().lock(); }

void RemoveStaleTemporaries(const std::string& path) {
  const std::filesystem::path target(ReplacedFile(path));
  const std::string prefix = target.filename().string() + kTemporaryMark;
  std::error_code ec;
  try {
    for (const auto& entry : std::filesystem::directory_iterator(target.parent_path(), ec)) {
      const std::string name = entry.path().filename().string();
      // mkstemp() fills in exactly six characters, so for config.ini only 23-character names
      // starting with "config.ini.lwtmp-" match.
      if (name.size() == prefix.size() + 6 && name.starts_with(prefix)) std::filesystem::remove(entry.path(), ec);
    }
  } catch (const std::filesystem::filesystem_error&) {
    // A folder that cannot be listed keeps its leftovers; nothing depends on them.
  }
}
