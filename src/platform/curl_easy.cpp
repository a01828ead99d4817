/*
 * Runs libcurl's global set-up once, with racing callers waiting for it.
 */
#include "platform/curl_easy.h"

#include <mutex>

namespace vantory {

void initialise_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

} // namespace vantory
