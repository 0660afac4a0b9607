#include "system/curl_library.h"

namespace Vantrell {

const char* CurlLibraryFile() { return "libcurl.so.4"; }

}  // namespace Vantrell
