// curl.h as it was before 7.85, for the compile check of tests/system/CMakeLists.txt: today's
// header with the version number lowered, and the two options those headers lack made unusable,
// so that code naming them does not compile.
#include_next <curl/curl.h>

#undef LIBCURL_VERSION_NUM
#define LIBCURL_VERSION_NUM 0x075400
#define CURLOPT_PROTOCOLS_STR curl_h_before_7_85_has_no_CURLOPT_PROTOCOLS_STR
#define CURLOPT_REDIR_PROTOCOLS_STR curl_h_before_7_85_has_no_CURLOPT_REDIR_PROTOCOLS_STR
