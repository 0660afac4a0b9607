// A Mac's choice of TLS back end for a download driver on Linux: Secure Transport is asked for,
// from the libcurl that LD_LIBRARY_PATH finds. Linked into the driver ahead of vantrell_core, these
// two definitions stand in for curl_library-linux.cc, which the static library then never adds.

#include "system/curl_library.h"

namespace Vantrell {

const char* CurlLibraryFile() { return "libcurl.so.4"; }

std::optional<curl_sslbackend> CurlTlsBackend() { return CURLSSLBACKEND_SECURETRANSPORT; }

}  // namespace Vantrell
