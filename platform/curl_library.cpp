// libcurl is loaded when the first transfer needs it, not at start: with the
// TLS, LDAP, SSH and Kerberos libraries it brings along it maps about 4 MB
// into every host, most of which never makes an HTTP request. The functions
// below carry libcurl's own names (in parentheses, past curl.h's checking
// macros), so the callers and curl.h's compile-time option checks stay as
// they are; each forwards to the loaded library.
// Nothing links libcurl, so these are the only definitions of the names, and
// the program does not export them: the library's own calls stay its own.
#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>
#include <string>

#include "base/standard_error.h"

namespace {

struct CurlApi {
  bool loaded = false;
  CURLcode (*global_init)(long) = nullptr;
  CURL* (*easy_init)() = nullptr;
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...) = nullptr;
  CURLcode (*easy_perform)(CURL*) = nullptr;
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...) = nullptr;
  void (*easy_cleanup)(CURL*) = nullptr;
  const char* (*easy_strerror)(CURLcode) = nullptr;
  curl_slist* (*slist_append)(curl_slist*, const char*) = nullptr;
  void (*slist_free_all)(curl_slist*) = nullptr;
};

template <typename F>
bool Bind(void* lib, const char* name, F& fn) {
  fn = reinterpret_cast<F>(::dlsym(lib, name));
  return fn != nullptr;
}

CurlApi Load() {
  CurlApi api;
  void* lib = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    lw::WriteStandardErrorLine(std::string("lanternworks: HTTP requests are unavailable: ") + ::dlerror());
    return api;
  }
  api.loaded = Bind(lib, "curl_global_init", api.global_init) && Bind(lib, "curl_easy_init", api.easy_init) &&
               Bind(lib, "curl_easy_setopt", api.easy_setopt) && Bind(lib, "curl_easy_perform", api.easy_perform) &&
               Bind(lib, "curl_easy_getinfo", api.easy_getinfo) && Bind(lib, "curl_easy_cleanup", api.easy_cleanup) &&
               Bind(lib, "curl_easy_strerror", api.easy_strerror) &&
               Bind(lib, "curl_slist_append", api.slist_append) && Bind(lib, "curl_slist_free_all", api.slist_free_all);
  if (!api.loaded)
    lw::WriteStandardErrorLine(std::string("HTTP requests are unavailable: libcurl.so.4 lacks a function: ") +
                               ::dlerror());
  return api;
}

// A loaded library belongs to the process: loaded once, by whichever thread
// asks first.
const CurlApi& Api() {
  static const CurlApi api = Load();
  return api;
}

// A variadic argument's type follows from the option's number, as in libcurl
// itself: longs below 10000, then pointers (objects and functions), then
// curl_off_t, then blobs (pointers).
CURLcode ForwardSetopt(CURL* handle, CURLoption option, va_list args) {
  const auto set = Api().easy_setopt;
  if (option < CURLOPTTYPE_OBJECTPOINT) return set(handle, option, va_arg(args, long));
  if (option >= CURLOPTTYPE_OFF_T && option < CURLOPTTYPE_BLOB) return set(handle, option, va_arg(args, curl_off_t));
  return set(handle, option, va_arg(args, void*));
}

}  // namespace

extern "C" {

CURLcode (curl_global_init)(long flags) { return Api().loaded ? Api().global_init(flags) : CURLE_FAILED_INIT; }

CURL* (curl_easy_init)() { return Api().loaded ? Api().easy_init() : nullptr; }

CURLcode (curl_easy_setopt)(CURL* handle, CURLoption option, ...) {
  if (!Api().loaded) return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, option);
  const CURLcode rc = ForwardSetopt(handle, option, args);
  va_end(args);
  return rc;
}

CURLcode (curl_easy_perform)(CURL* handle) { return Api().loaded ? Api().easy_perform(handle) : CURLE_FAILED_INIT; }

// Every result of getinfo is written through a pointer.
CURLcode (curl_easy_getinfo)(CURL* handle, CURLINFO info, ...) {
  if (!Api().loaded) return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, info);
  void* result = va_arg(args, void*);
  va_end(args);
  return Api().easy_getinfo(handle, info, result);
}

void (curl_easy_cleanup)(CURL* handle) {
  if (Api().loaded) Api().easy_cleanup(handle);
}

const char* (curl_easy_strerror)(CURLcode code) {
  return Api().loaded ? Api().easy_strerror(code) : "libcurl could not be loaded";
}

curl_slist* (curl_slist_append)(curl_slist* list, const char* text) {
  return Api().loaded ? Api().slist_append(list, text) : nullptr;
}

void (curl_slist_free_all)(curl_slist* list) {
  if (Api().loaded) Api().slist_free_all(list);
}

}  // extern "C"
