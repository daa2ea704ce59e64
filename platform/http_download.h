#pragma once
// Streams one URL to a file on libcurl. Plain types only; any thread (each
// call uses a handle of its own). Blocks until the transfer ends.
#include <cstdint>
#include <string>
#include <vector>

namespace lw {

struct HttpDownloadResult {
  // Where it stopped: Ok; Session (no client handle); Open (no response at
  // all: bad URL, name or connection); Status (the server answered with an
  // HTTP status of 400 or more); Read (the response broke off); Write (the
  // file could not be created or written).
  enum class Stage { Ok, Session, Open, Status, Read, Write };
  Stage stage = Stage::Ok;
  long status = 0;        // HTTP status of the last response; 0 when none
  uint64_t bytes = 0;     // body bytes received for the file
  std::string error;      // why it failed; empty when ok
};

// One cookie as a browser holds it. `domain` starts with a dot for a cookie
// its subdomains get too, and names the one host otherwise.
struct HttpCookie {
  std::string name, value, domain, path = "/";
  bool secure = false;
  long long expires = 0;  // seconds since the epoch; 0 = ends with the session
};

struct HttpDownloadOptions {
  std::string userAgent;
  // Sent only where a browser would send them: to their own hosts and
  // paths, on every hop of a redirect, never to another host.
  std::vector<HttpCookie> cookies;
  // The transfer gives up when no connection is made within this time, or
  // when fewer than one byte per second arrives for `stallTimeoutSec`; a
  // window-thread caller must never hang on a silent server.
  long connectTimeoutMs = 30000;
  long stallTimeoutSec = 60;
};

// GET `url` (http, https, ftp; redirects followed; no cache; proxies from
// the environment, loopback always direct) and write the body to `path`
// in blocks of at most 64 KiB, never holding the whole body. The body goes
// to a temporary file beside `path` that replaces it only once the whole
// body has arrived with a status below 400: whatever fails (no answer, an
// error status, a body that breaks off, a full disk), `path` is left as it
// was and no temporary file stays behind.
HttpDownloadResult HttpDownloadToFile(const std::string& url, const std::string& path,
                                      const HttpDownloadOptions& options);

}  // namespace lw
