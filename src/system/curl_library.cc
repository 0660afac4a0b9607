#include "system/curl_library.h"

#include "base/failure.h"
#include "system/shared_library.h"

namespace Vantrell {
namespace {

CurlLibrary Load() {
  const SharedLibrary library(CurlLibraryFile(), FailureType::kHttpRequestException);
  CurlLibrary curl{};
  library.Resolve("curl_global_init", curl.global_init);
  library.Resolve("curl_easy_init", curl.easy_init);
  library.Resolve("curl_easy_setopt", curl.easy_setopt);
  library.Resolve("curl_easy_perform", curl.easy_perform);
  library.Resolve("curl_easy_getinfo", curl.easy_getinfo);
  library.Resolve("curl_easy_cleanup", curl.easy_cleanup);
  library.Resolve("curl_easy_strerror", curl.easy_strerror);
  library.Resolve("curl_slist_append", curl.slist_append);
  library.Resolve("curl_slist_free_all", curl.slist_free_all);
  if (const CURLcode result = curl.global_init(CURL_GLOBAL_DEFAULT); result != CURLE_OK) {
    throw Failure(FailureType::kHttpRequestException, curl.easy_strerror(result));
  }
  return curl;
}

}  // namespace

const CurlLibrary& Curl() {
  static const CurlLibrary library = Load();
  return library;
}

}  // namespace Vantrell
