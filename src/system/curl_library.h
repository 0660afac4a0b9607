#pragma once

// libcurl, loaded the first time an HTTP client needs it (see system/shared_library.h for why).
// The table holds the few entry points the HTTP client calls.

#include <curl/curl.h>

namespace Vantrell {

struct CurlLibrary {
  decltype(&curl_global_init) global_init;
  decltype(&curl_easy_init) easy_init;
  decltype(&curl_easy_setopt) easy_setopt;
  decltype(&curl_easy_perform) easy_perform;
  decltype(&curl_easy_getinfo) easy_getinfo;
  decltype(&curl_easy_cleanup) easy_cleanup;
  decltype(&curl_easy_strerror) easy_strerror;
  decltype(&curl_slist_append) slist_append;
  decltype(&curl_slist_free_all) slist_free_all;
};

// Loads libcurl once and runs its global set-up. Throws a Failure of type
// `FailureType::kHttpRequestException` when it cannot be loaded or set up; the next call tries again.
const CurlLibrary& Curl();

// The file the system's libcurl is loaded from.
const char* CurlLibraryFile();

}  // namespace Vantrell
