// A stand-in for a libcurl older than 7.85 (the system's on macOS 11 to 13.0): it knows neither
// CURLOPT_PROTOCOLS_STR nor CURLOPT_REDIR_PROTOCOLS_STR and answers CURLE_UNKNOWN_OPTION, as such a
// libcurl does, and tells standard error so. Everything else goes to the real libcurl. Named
// libcurl.so.4, it is found through LD_LIBRARY_PATH before the real one.

#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

// curl.h declares curl_easy_setopt and curl_easy_getinfo with an enum right before the variable
// arguments, as C allows. C++ leaves va_start on such a parameter undefined, yet every ABI passes
// the enum as the int it is promoted to, and the stand-in needs libcurl's exact signatures: the
// undefined-behaviour sanitizer checks the type of every call through a function pointer.
#pragma GCC diagnostic ignored "-Wvarargs"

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

CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
  va_list arguments;
  va_start(arguments, info);
  void* result = va_arg(arguments, void*);
  va_end(arguments);
  return Real<decltype(&curl_easy_getinfo)>("curl_easy_getinfo")(handle, info, result);
}

// An option's number tells the type of its value (curl.h: CURLOPTTYPE_*).
CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
  if (option == CURLOPT_PROTOCOLS_STR || option == CURLOPT_REDIR_PROTOCOLS_STR) {
    std::fprintf(stderr, "old libcurl stand-in: unknown option %d\n", static_cast<int>(option));
    return CURLE_UNKNOWN_OPTION;
  }
  const auto setopt = Real<decltype(&curl_easy_setopt)>("curl_easy_setopt");
  va_list arguments;
  va_start(arguments, option);
  CURLcode result;
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    result = setopt(handle, option, va_arg(arguments, long));
  } else if (option >= CURLOPTTYPE_OFF_T && option < CURLOPTTYPE_BLOB) {
    result = setopt(handle, option, va_arg(arguments, curl_off_t));
  } else {
    result = setopt(handle, option, va_arg(arguments, void*));
  }
  va_end(arguments);
  return result;
}

}  // extern "C"
