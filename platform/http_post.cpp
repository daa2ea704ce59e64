// lw::HttpsPost over libcurl.
#include "platform/http_post.h"

#include "platform/curl_global.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace lw {
namespace {

size_t AppendBody(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// One deleter for both owners below; the pointer's type picks the overload.
struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

// Builds the header list, runs one transfer on a handle of its own and returns status and body.
// The response is local, so a transfer that fails midway throws and its partial body is dropped.
HttpPostResponse HttpsPost(const std::string& url, const std::string& body,
                           const HttpPostOptions& options) {
  EnsureCurlInitialised();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) throw HttpPostError("curl_easy_init failed");
  std::unique_ptr<curl_slist, CurlDeleter> headers;
  for (const auto& line : options.headers) {
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    // On failure the lines added so far still belong to `headers`, which frees them as the
    // exception leaves.
    if (!next) throw HttpPostError("out of memory building the request headers");
    // The append returns the head of the same list, so ownership is let go first; a plain reset
    // would free the nodes `next` still points to.
    headers.release();
    headers.reset(next);
  }

  HttpPostResponse response;
  char error[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_POST, 1L);
  // curl does not copy the body; it reads the caller's string during the transfer.
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
  // With an explicit size the body may hold zero bytes; otherwise curl would measure it with
  // strlen.
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, options.ca_file.c_str());
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, options.connect_timeout_ms);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, options.total_timeout_ms);
  // Signals for time-outs are unsafe in a threaded program.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &AppendBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &response.body);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);

  CURLcode rc = curl_easy_perform(c);
  // A 404 or 500 still gives CURLE_OK, as curl is not told to fail on error statuses.
  if (rc != CURLE_OK) throw HttpPostError(error[0] ? error : curl_easy_strerror(rc));
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
  return response;
}

}  // namespace lw
