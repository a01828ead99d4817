// libcurl for the program's HTTP clients: its process-wide set-up, done once before the first
// handle, and an owning easy handle.
#pragma once

#include <curl/curl.h>

#include <memory>

namespace vantory {

// curl_global_init, once per process; safe to call from any thread, any number of times.
void initialise_curl_once();

struct CurlEasyDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;

} // namespace vantory
