/*
 * Fetches a URL with one blocking GET per call and gathers the whole body in memory. HttpGet has
 * NewHandle build a fresh curl handle with the shared options, adds the body callback, runs the
 * transfer, then folds curl's code and the HTTP status into one result. Failures come back as
 * error text in that result. The no-proxy list is built on first use and shared by later calls.
 */
#include "platform/http_client.h"

#include "platform/curl_global.h"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>
#include <mutex>

namespace lw {

namespace {

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;

// The environment's no-proxy list plus the loopback names: the browser's
// endpoint and the host's own services must never go through a proxy.
const std::string& NoProxyList() {
  static const std::string list = [] {
    std::string hosts = "localhost,127.0.0.1,::1";
    for (const char* name : {"no_proxy", "NO_PROXY"}) {
      const char* value = std::getenv(name);
      if (value && *value) return std::string(value) + "," + hosts;
    }
    return hosts;
  }();
  return list;
}

// Any return value other than the number of bytes offered makes curl abort the transfer.
size_t AppendToString(char* data, size_t size, size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

// Options every request of the host shares.
CurlHandle NewHandle(const std::string& url, long connect_timeout_ms, long total_timeout_ms,
                     char* error_buffer) {
  EnsureCurlInitialised();
  CurlHandle handle(curl_easy_init());
  if (!handle) return handle;
  CURL* h = handle.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);  // time-outs without SIGALRM: other threads run
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_NOPROXY, NoProxyList().c_str());
  curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  if (connect_timeout_ms > 0) curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, connect_timeout_ms);
  if (total_timeout_ms > 0) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, total_timeout_ms);
  return handle;
}

std::string CurlErrorText(CURLcode code, const char* error_buffer) {
  return error_buffer[0] ? error_buffer : curl_easy_strerror(code);
}

}  // namespace

HttpResult HttpGet(const std::string& url, long connect_timeout_ms, long total_timeout_ms) {
  HttpResult result;
  // Declared before the handle so that it outlives it: curl keeps this pointer until cleanup.
  char error_buffer[CURL_ERROR_SIZE] = {};
  CurlHandle handle = NewHandle(url, connect_timeout_ms, total_timeout_ms, error_buffer);
  if (!handle) {
    result.error = "curl_easy_init failed";
    return result;
  }
  curl_easy_setopt(handle.get(), CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(handle.get(), CURLOPT_WRITEFUNCTION, &AppendToString);
  curl_easy_setopt(handle.get(), CURLOPT_WRITEDATA, &result.body);

  const CURLcode code = curl_easy_perform(handle.get());
  // Read even after a failure, so a body that breaks off still reports the status that came with
  // it.
  curl_easy_getinfo(handle.get(), CURLINFO_RESPONSE_CODE, &result.status);
  if (code != CURLE_OK) {
    // Redirects are not followed, so a 302 ends here with ok set and the redirect's own body.
    result.error = CurlErrorText(code, error_buffer);
  } else if (result.status >= 400) {
    result.error = "HTTP status " + std::to_string(result.status);
  } else {
    result.ok = true;
  }
  return result;
}

}  // namespace lw
