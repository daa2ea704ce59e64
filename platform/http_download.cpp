#include "platform/http_download.h"

#include "platform/curl_global.h"

#include <exception>
#include <memory>
#include <optional>
#include <string_view>

#include <curl/curl.h>

#include "base/text_file.h"

namespace lw {
namespace {

constexpr long kBlockSize = 64 * 1024;

// The body on its way to the target: a temporary file beside it, made at
// the first byte of a response worth keeping and renamed over the target
// only when the transfer has ended well.
struct FileSink {
  CURL* handle = nullptr;
  std::string path;
  std::optional<FileBeingWritten> file;
  uint64_t bytes = 0;
  std::string error;  // set on the first failure to create or write

  bool Open() {
    if (file) return true;
    if (!error.empty()) return false;
    try {
      file.emplace(path);
    } catch (const std::exception& e) {
      error = e.what();
      return false;
    }
    return true;
  }

  bool Write(const char* data, size_t size) {
    if (!Open()) return false;
    try {
      file->write(std::string_view(data, size));
    } catch (const std::exception& e) {
      file.reset();
      error = e.what();
      return false;
    }
    bytes += size;
    return true;
  }

  bool Commit() {
    if (!Open()) return false;
    try {
      file->commit();
    } catch (const std::exception& e) {
      error = e.what();
      return false;
    }
    return true;
  }
};

long ResponseStatus(CURL* h) {
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<FileSink*>(user);
  const size_t total = size * count;
  // Returning less than `total` makes curl stop with CURLE_WRITE_ERROR. An
  // error page is never the file asked for: it is not read any further.
  if (ResponseStatus(sink->handle) >= 400) return 0;
  return sink->Write(data, total) ? total : 0;
}

bool IsLoopbackUrl(const std::string& url) {
  for (const char* prefix : {"http://127.", "https://127.", "http://localhost", "https://localhost",
                             "http://[::1]", "https://[::1]"}) {
    if (url.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

// A cookie as a line of the cookie files curl reads (domain, subdomains too,
// path, secure, expiry, name, value; tab-separated), so that curl's own
// cookie engine decides where it goes, on every hop of a redirect. None for
// a cookie whose text would break the line.
std::optional<std::string> CookieLine(const HttpCookie& c) {
  for (const std::string* text : {&c.name, &c.value, &c.domain, &c.path})
    if (text->find_first_of("\t\r\n") != std::string::npos) return std::nullopt;
  if (c.name.empty() || c.domain.empty()) return std::nullopt;
  const bool subdomains = c.domain.front() == '.';
  return c.domain + "\t" + (subdomains ? "TRUE" : "FALSE") + "\t" + (c.path.empty() ? "/" : c.path) + "\t" +
         (c.secure ? "TRUE" : "FALSE") + "\t" + std::to_string(c.expires > 0 ? c.expires : 0) + "\t" + c.name +
         "\t" + c.value;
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
  sink.handle = h;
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
  for (const HttpCookie& cookie : options.cookies)
    if (const std::optional<std::string> line = CookieLine(cookie))
      curl_easy_setopt(h, CURLOPT_COOKIELIST, line->c_str());

  const CURLcode rc = curl_easy_perform(h);
  result.status = ResponseStatus(h);
  result.bytes = sink.bytes;

  // A file that could not be written is the first thing to fix, whatever
  // the transfer did afterwards.
  if (!sink.error.empty()) {
    result.stage = HttpDownloadResult::Stage::Write;
    result.error = sink.error;
  } else if (result.status >= 400) {
    result.stage = HttpDownloadResult::Stage::Status;
    result.error = "HTTP status " + std::to_string(result.status);
  } else if (rc != CURLE_OK) {
    result.stage = result.status != 0 ? HttpDownloadResult::Stage::Read : HttpDownloadResult::Stage::Open;
    result.error = error_buffer[0] ? error_buffer : curl_easy_strerror(rc);
  } else if (!sink.Commit()) {
    // An empty body is a file too: it is made here if no byte made it before.
    result.stage = HttpDownloadResult::Stage::Write;
    result.error = sink.error;
  }
  return result;
}

}  // namespace lw
