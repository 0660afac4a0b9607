#pragma once

// libcurl, loaded the first time an HTTP client needs it (see system/shared_library.h for why).
// The table holds the few entry points the HTTP client calls.
//
// Before its global set-up, libcurl is asked for the TLS back end the platform wants
// (CurlTlsBackend): on macOS Secure Transport, the back end of the system's libcurl that takes
// the certificates trusted in the keychains into account; its default back end reads a file of
// certificates only. A libcurl without curl_global_sslset, or one that refuses the back end, keeps
// its default, and trustWarning says so.

#include <curl/curl.h>

#include <optional>
#include <string>
#include <vector>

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
  // The TLS back end asked for and had; none when libcurl keeps its default.
  std::optional<curl_sslbackend> tlsBackend;
  // Empty when the wanted TLS back end was had (or none was wanted).
  std::string trustWarning;
};

// Loads libcurl once and runs its global set-up. Throws a Failure of type
// `FailureType::kHttpRequestException` when it cannot be loaded or set up; the next call tries again.
const CurlLibrary& Curl();

// The file the system's libcurl is loaded from.
const char* CurlLibraryFile();

// The TLS back end to ask libcurl for; none keeps libcurl's default.
std::optional<curl_sslbackend> CurlTlsBackend();

// Asks for the back end through curl_global_sslset (null when the library lacks it). Returns the
// Warning to give when it cannot be had, else an empty text.
std::string SelectTlsBackend(decltype(&curl_global_sslset) sslset, curl_sslbackend backend);

// A text option to set on a handle; no value sets NULL, which clears it.
struct CurlTextOption {
  CURLoption option;
  std::optional<std::string> value;
  bool operator==(const CurlTextOption&) const = default;
};

// The certificate authority options each handle gets, given the back end had and the file
// configured (empty for none). Secure Transport trusts the keychains only while no CA file is set,
// yet libcurl before 8.6.0 sets its built-in one for that back end too (Apple's: /etc/ssl/cert.pem),
// so it is cleared, for the server and for an HTTPS proxy. The default back end keeps its own.
std::vector<CurlTextOption> CertificateAuthorityOptions(std::optional<curl_sslbackend> backend,
                                                        const std::string& configuredFile);

}  // namespace Vantrell
