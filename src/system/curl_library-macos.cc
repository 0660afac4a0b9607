#include "system/curl_library.h"

namespace Vantrell {

// The system's own libcurl, which lives in the dyld shared cache.
const char* CurlLibraryFile() { return "/usr/lib/libcurl.4.dylib"; }

}  // namespace Vantrell
