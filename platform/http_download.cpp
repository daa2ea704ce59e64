#include "platform/http_download.h"

#include "platform/curl_global.h"

#include <cerrno>
#include <cstring>
#include <memory>

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

namespace lw {
namespace {

constexpr long kBlockSize = 64 * 1024;

// Owns the target file; opened lazily so that nothing is truncated before
// the server has answered.
struct FileSink {
  std::string path;
  int fd = -1;
  uint64_t bytes = 0;
  std::string error;  // set on the first failure to create or write

  ~FileSink() { Close(); }

  bool Open() {
    if (fd >= 0) return true;
    if (!error.empty()) return false;
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
      error = "cannot create " + path + ": " + std::strerror(errno);
      return false;
    }
    return true;
  }

  bool Write(const char* data, size_t size) {
    if (!Open()) return false;
    while (size > 0) {
      const ssize_t n = ::write(fd, data, size);
      if (n < 0) {
        if (errno == EINTR) continue;
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
      }
      data += n;
      size -= static_cast<size_t>(n);
      bytes += static_cast<uint64_t>(n);
    }
    return true;
  }

  bool Close() {
    if (fd < 0) return true;
    const int rc = ::close(fd);
    fd = -1;
    if (rc != 0 && error.empty()) {
      error = "cannot write " + path + ": " + std::strerror(errno);
      return false;
    }
    return true;
  }
};

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<FileSink*>(user);
  const size_t total = size * count;
  // Returning less than `total` makes curl stop with CURLE_WRITE_ERROR.
  return sink->Write(data, total) ? total : 0;
}

bool IsLoopbackUrl(const std::string& url) {
  for (const char* prefix : {"http://127.", "https://127.", "http://localhost", "https://localhost",
                             "http://[::1]", "https://[::1]"}) {
    if (url.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

struct CurlDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

HttpDownloadResult HttpDownloadToFile(const std::string& url, const std::string& path,
                                      const HttpDownloadOptions& options) {
  HttpDownloadResult result;
  std::unique_ptr<CURL, CurlDeleter> curl(EnsureCurlInitialised() ? curl_easy_init() : nullptr);
  if (!curl) {
    result.stage = HttpDownloadResult::Stage::Session;
    result.error = "curl_easy_init failed";
    return result;
  }

  // Ask every cache on the way for a fresh copy; curl itself keeps none.
  std::unique_ptr<curl_slist, SlistDeleter> headers;
  for (const char* h : {"Cache-Control: no-cache", "Pragma: no-cache"}) {
    curl_slist* next = curl_slist_append(headers.get(), h);
    if (next) {
      headers.release();
      headers.reset(next);
    }
  }

  FileSink sink;
  sink.path = path;
  char error_buffer[CURL_ERROR_SIZE] = {0};
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_USERAGENT, options.userAgent.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 20L);
  // file:// and the like would turn a download into a copy of local files.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https,ftp,ftps");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https,ftp,ftps");
  curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, options.connectTimeoutMs);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, options.stallTimeoutSec);
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kBlockSize);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &OnBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  if (IsLoopbackUrl(url)) curl_easy_setopt(h, CURLOPT_NOPROXY, "*");

  const CURLcode rc = curl_easy_perform(h);
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &result.status);

  // An answer was received: the target exists afterwards even when the body
  // was empty or broke off before its first byte.
  if (result.status != 0 || rc == CURLE_OK) sink.Open();
  sink.Close();
  result.bytes = sink.bytes;

  // A file that could not be written is the first thing to fix, whatever
  // the transfer did afterwards.
  if (!sink.error.empty()) {
    result.stage = HttpDownloadResult::Stage::Write;
    result.error = sink.error;
  } else if (rc != CURLE_OK) {
    result.stage = result.status != 0 ? HttpDownloadResult::Stage::Read : HttpDownloadResult::Stage::Open;
    result.error = error_buffer[0] ? error_buffer : curl_easy_strerror(rc);
  }
  return result;
}

}  // namespace lw
