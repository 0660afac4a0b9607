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
  // The back end is chosen once per process, before the global set-up.
  if (const std::optional<curl_sslbackend> backend = CurlTlsBackend()) {
    decltype(&curl_global_sslset) sslset = nullptr;
    library.ResolveIfPresent("curl_global_sslset", sslset);
    curl.trustWarning = SelectTlsBackend(sslset, *backend);
    if (curl.trustWarning.empty()) {
      curl.tlsBackend = backend;
    }
  }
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

std::string SelectTlsBackend(decltype(&curl_global_sslset) sslset, curl_sslbackend backend) {
  const std::string consequence = "; certificates trusted in the keychains are not trusted for downloads";
  if (sslset == nullptr) {
    return "libcurl cannot choose its TLS back end (it has no curl_global_sslset)" + consequence;
  }
  switch (sslset(backend, nullptr, nullptr)) {
    case CURLSSLSET_OK:
      return {};
    case CURLSSLSET_TOO_LATE:
      return "libcurl's TLS back end was chosen before" + consequence;
    case CURLSSLSET_NO_BACKENDS:
      return "libcurl was built without TLS" + consequence;
    case CURLSSLSET_UNKNOWN_BACKEND:
      break;
  }
  return "libcurl was built without the Secure Transport TLS back end" + consequence;
}

std::vector<CurlTextOption> CertificateAuthorityOptions(std::optional<curl_sslbackend> backend,
                                                        const std::string& configuredFile) {
  if (!configuredFile.empty()) {
    return {{CURLOPT_CAINFO, configuredFile}};
  }
  if (backend == CURLSSLBACKEND_SECURETRANSPORT) {
    return {{CURLOPT_CAINFO, std::nullopt}, {CURLOPT_PROXY_CAINFO, std::nullopt}};
  }
  return {};
}

}  // namespace Vantrell
