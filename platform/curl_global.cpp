#include "platform/curl_global.h"

#include <curl/curl.h>

namespace lw {

bool EnsureCurlInitialised() {
  static const bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ok;
}

}  // namespace lw
