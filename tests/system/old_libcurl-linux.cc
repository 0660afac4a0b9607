// A stand-in for a libcurl older than 7.85 (the system's on macOS 11 to 13.0): it knows neither
// CURLOPT_PROTOCOLS_STR nor CURLOPT_REDIR_PROTOCOLS_STR and answers CURLE_UNKNOWN_OPTION, as such a
// libcurl does, and tells standard error so. Everything else goes to the real libcurl. Named
// libcurl.so.4, it is found through LD_LIBRARY_PATH before the real one.
//
// Two knobs in the environment:
//   OLD_LIBCURL_SECURE_TRANSPORT  set: curl_global_sslset grants Secure Transport, as Apple's libcurl
//                                 (built with it and LibreSSL) does; the real back end carries on.
//                                 Unset, the real libcurl answers (it has no Secure Transport).
//   OLD_LIBCURL_SETOPT_LOG        a file that gets one line for each option the real libcurl is given:
//                                 its name without "CURLOPT_" and its value (text, number, NULL, or
//                                 "(set)" for other pointers).

#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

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

std::string ValueText(const curl_easyoption* known, long number, curl_off_t offset, const void* pointer) {
  switch (known->type) {
    case CURLOT_LONG:
    case CURLOT_VALUES:
      return std::to_string(number);
    case CURLOT_OFF_T:
      return std::to_string(offset);
    case CURLOT_STRING:
      return pointer != nullptr ? static_cast<const char*>(pointer) : "NULL";
    default:
      return pointer != nullptr ? "(set)" : "NULL";
  }
}

void Record(CURLoption option, long number, curl_off_t offset, const void* pointer) {
  const char* const log = std::getenv("OLD_LIBCURL_SETOPT_LOG");
  if (log == nullptr) {
    return;
  }
  const auto byId = Real<decltype(&curl_easy_option_by_id)>("curl_easy_option_by_id");
  const curl_easyoption* const known = byId(option);
  std::FILE* const file = std::fopen(log, "a");
  if (known == nullptr || file == nullptr) {
    std::fprintf(stderr, "old libcurl stand-in: cannot record option %d\n", static_cast<int>(option));
    std::abort();
  }
  std::fprintf(file, "%s %s\n", known->name, ValueText(known, number, offset, pointer).c_str());
  std::fclose(file);
}

}  // namespace

extern "C" {

CURLsslset curl_global_sslset(curl_sslbackend id, const char* name, const curl_ssl_backend*** available) {
  if (id == CURLSSLBACKEND_SECURETRANSPORT && name == nullptr &&
      std::getenv("OLD_LIBCURL_SECURE_TRANSPORT") != nullptr) {
    return CURLSSLSET_OK;
  }
  return Real<decltype(&curl_global_sslset)>("curl_global_sslset")(id, name, available);
}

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
    const long value = va_arg(arguments, long);
    Record(option, value, 0, nullptr);
    result = setopt(handle, option, value);
  } else if (option >= CURLOPTTYPE_OFF_T && option < CURLOPTTYPE_BLOB) {
    const curl_off_t value = va_arg(arguments, curl_off_t);
    Record(option, 0, value, nullptr);
    result = setopt(handle, option, value);
  } else {
    void* const value = va_arg(arguments, void*);
    Record(option, 0, 0, value);
    result = setopt(handle, option, value);
  }
  va_end(arguments);
  return result;
}

}  // extern "C"
