#include "system/curl_library.h"

namespace Vantrell {

// The system's own libcurl, which lives in the dyld shared cache.
const char* CurlLibraryFile() { return "/usr/lib/libcurl.4.dylib"; }

// Apple's libcurl defaults to LibreSSL with /etc/ssl/cert.pem; Secure Transport also trusts what a
// device manager installed in the System keychain (the root of a TLS-inspecting proxy, say).
std::optional<curl_sslbackend> CurlTlsBackend() { return CURLSSLBACKEND_SECURETRANSPORT; }

}  // namespace Vantrell
