#pragma once
// Streams one URL to a file on libcurl. Plain types only; any thread (each
// call uses a handle of its own). Blocks until the transfer ends.
#include <cstdint>
#include <string>

namespace lw {

struct HttpDownloadResult {
  // Where it stopped: Ok; Session (no client handle); Open (no response at
  // all: bad URL, name or connection); Read (the response broke off); Write
  // (the file could not be created or written).
  enum class Stage { Ok, Session, Open, Read, Write };
  Stage stage = Stage::Ok;
  long status = 0;        // HTTP status of the last response; 0 when none
  uint64_t bytes = 0;     // body bytes written to the file
  std::string error;      // why it failed; empty when ok
};

struct HttpDownloadOptions {
  std::string userAgent;
  // The transfer gives up when no connection is made within this time, or
  // when fewer than one byte per second arrives for `stallTimeoutSec`; a
  // window-thread caller must never hang on a silent server.
  long connectTimeoutMs = 30000;
  long stallTimeoutSec = 60;
};

// GET `url` (http, https, ftp; redirects followed; no cache; proxies from
// the environment, loopback always direct) and write the body to `path`
// in blocks of at most 64 KiB, never holding the whole body. The file is
// created (truncated) once a response arrives, so a URL that cannot be
// reached leaves an existing file untouched; a body that breaks off leaves
// the part received in the file. The HTTP status is reported, not judged.
HttpDownloadResult HttpDownloadToFile(const std::string& url, const std::string& path,
                                      const HttpDownloadOptions& options);

}  // namespace lw
