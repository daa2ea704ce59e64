#include "platform/curl_global.h"

#include <curl/curl.h>

namespace lw {

bool EnsureCurlInitialised() {
  // libcurl keeps its set-up per process, so the outcome is kept likewise.
  static const bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ok;
}

}  // namespace lw
