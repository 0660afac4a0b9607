// A stand-in for a libcurl older than 7.85 (the system's on macOS 11 to 13.0): it knows neither
// CURLOPT_PROTOCOLS_STR nor CURLOPT_REDIR_PROTOCOLS_STR and answers CURLE_UNKNOWN_OPTION, as such a
// libcurl does, and tells standard error so. Everything else goes to the real libcurl. Named
// libcurl.so.4, it is found through LD_LIBRARY_PATH before the real one.

// curl.h declares these two with an enum before the variable arguments, which va_start may not
// take in C++; here they are defined with an int in its place, passed alike on every ABI.
#define CURL_DISABLE_TYPECHECK
#define curl_easy_setopt curl_h_easy_setopt
#define curl_easy_getinfo curl_h_easy_getinfo
#include <curl/curl.h>
#undef curl_easy_setopt
#undef curl_easy_getinfo
#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {

template <typename Function>
Function Real(const char* name) {
  static void* const library = dlopen(VANTRELL_REAL_LIBCURL, RTLD_NOW | RTLD_LOCAL);
  void* symbol = library != nullptr ? dlsym(library, name) : nullptr;
  if (symbol == nullptr) {
    std::fprintf(stderr, "old libcurl stand-in: no %s in %s\n", name, VANTRELL_REAL_LIBCURL);
    std::abort();
  }
  return reinterpret_cast<Function>(symbol);
}

}  // namespace

extern "C" {

CURLcode curl_global_init(long flags) { return Real<decltype(&curl_global_init)>("curl_global_init")(flags); }
CURL* curl_easy_init() { return Real<decltype(&curl_easy_init)>("curl_easy_init")(); }
CURLcode curl_easy_perform(CURL* handle) { return Real<decltype(&curl_easy_perform)>("curl_easy_perform")(handle); }
void curl_easy_cleanup(CURL* handle) { Real<decltype(&curl_easy_cleanup)>("curl_easy_cleanup")(handle); }
const char* curl_easy_strerror(CURLcode code) {
  return Real<decltype(&curl_easy_strerror)>("curl_easy_strerror")(code);
}
curl_slist* curl_slist_append(curl_slist* list, const char* text) {
  return Real<decltype(&curl_slist_append)>("curl_slist_append")(list, text);
}
void curl_slist_free_all(curl_slist* list) { Real<decltype(&curl_slist_free_all)>("curl_slist_free_all")(list); }

CURLcode curl_easy_getinfo(CURL* handle, int info, ...) {
  va_list arguments;
  va_start(arguments, info);
  void* result = va_arg(arguments, void*);
  va_end(arguments);
  return Real<decltype(&curl_h_easy_getinfo)>("curl_easy_getinfo")(handle, static_cast<CURLINFO>(info), result);
}

// An option's number tells the type of its value (curl.h: CURLOPTTYPE_*).
CURLcode curl_easy_setopt(CURL* handle, int option, ...) {
  if (option == CURLOPT_PROTOCOLS_STR || option == CURLOPT_REDIR_PROTOCOLS_STR) {
    std::fprintf(stderr, "old libcurl stand-in: unknown option %d\n", option);
    return CURLE_UNKNOWN_OPTION;
  }
  const auto setopt = Real<decltype(&curl_h_easy_setopt)>("curl_easy_setopt");
  const auto known = static_cast<CURLoption>(option);
  va_list arguments;
  va_start(arguments, option);
  CURLcode result;
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    result = setopt(handle, known, va_arg(arguments, long));
  } else if (option >= CURLOPTTYPE_OFF_T && option < CURLOPTTYPE_BLOB) {
    result = setopt(handle, known, va_arg(arguments, curl_off_t));
  } else {
    result = setopt(handle, known, va_arg(arguments, void*));
  }
  va_end(arguments);
  return result;
}

}  // extern "C"
