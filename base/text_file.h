#pragma once
// Whole-file reads and replace-by-rename writes for the files the host keeps
// beside itself (config.ini, token.txt, command files).
#include <string>
#include <string_view>

// The file's bytes. Throws std::runtime_error naming the path and the
// system's reason when it cannot be read.
std::string ReadFileBytes(const std::string& path);

// Replaces the file with `bytes`: written to a temporary file in the same
// folder (the name plus ".lwtmp-" and six characters), flushed to disk and
// renamed over the old one, so a failure at any point leaves the old file
// as it was. An existing file keeps its permissions; a link is followed and
// its target replaced. Throws std::runtime_error naming the path and the
// system's reason.
void WriteFileAtomically(const std::string& path, std::string_view bytes);
// Why WriteFileAtomically could not replace `path` now (the system's
// reason), or "": tried by making and removing the temporary file it would
// write, beside the file a link leads to. Changes nothing.
std::string ReplaceProblem(const std::string& path);

// A file written piece by piece under a temporary name beside `path` (the
// name plus ".lwtmp-" and six characters) and renamed to `path` by commit():
// a process killed while writing leaves no partial file under the real name.
// Not flushed to disk (captures, downloads: speed matters more than a power
// cut). Dropped without commit(), the temporary file is removed. Throws
// std::runtime_error "cannot create <path>: <reason>" or "cannot write ...".
class FileBeingWritten {
 public:
  explicit FileBeingWritten(const std::string& path);
  ~FileBeingWritten();
  FileBeingWritten(const FileBeingWritten&) = delete;
  FileBeingWritten& operator=(const FileBeingWritten&) = delete;
  void write(std::string_view bytes);
  void commit();

 private:
  [[noreturn]] void fail(int err);
  std::string path_;
  std::string temp_;
  int fd_ = -1;
};

// Held by WriteFileAtomically while it replaces a file. Whoever must end the
// process takes it first (and keeps it): no replace is then cut in half, no
// temporary file is left behind, and no other thread replaces a file after
// it; the holder's own thread still may. Any thread.
void HoldFileReplacesForExit();

// Removes temporary files of WriteFileAtomically for `path` that a process
// killed in the middle of a replace left behind.
void RemoveStaleTemporaries(const std::string& path);
