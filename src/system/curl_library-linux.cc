#include "system/curl_library.h"

namespace Vantrell {

const char* CurlLibraryFile() { return "libcurl.so.4"; }

// The distribution's libcurl has one back end, which reads the system's certificate store.
std::optional<curl_sslbackend> CurlTlsBackend() { return std::nullopt; }

}  // namespace Vantrell
