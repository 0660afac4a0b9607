// The bitmask protocol options are deprecated in today's curl headers, but they are the only ones
// older libcurl (before 7.85, the system's on macOS 11 to 13.0) knows.
#define CURL_DISABLE_DEPRECATION

#include "system/http_client.h"

#include <curl/curl.h>

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <new>
#include <optional>
#include <string_view>
#include <utility>

#include "base/failure.h"
#include "base/utf8.h"
#include "system/curl_library.h"
#include "system/stop_request.h"
#include "system/system_proxy.h"

#ifndef CURL_WRITEFUNC_ERROR
// Headers before curl 7.87 lack it; any count other than the one given stops the transfer there.
#define CURL_WRITEFUNC_ERROR 0xFFFFFFFF
#endif

namespace Vantrell {
namespace {

void ThrowUnlessOk(CURLcode result) {
  if (result != CURLE_OK) {
    throw Failure(FailureType::kHttpRequestException, Curl().easy_strerror(result));
  }
}

template <typename Value>
void SetOption(CURL* handle, CURLoption option, Value value) {
  ThrowUnlessOk(Curl().easy_setopt(handle, option, value));
}

// Allows https alone; libcurl before 7.85 knows only the bitmask form of the option.
void AllowOnlyHttps(CURL* handle, CURLoption textOption, CURLoption maskOption) {
  CURLcode result = Curl().easy_setopt(handle, textOption, "https");
  if (result == CURLE_UNKNOWN_OPTION) {
    result = Curl().easy_setopt(handle, maskOption, static_cast<long>(CURLPROTO_HTTPS));
  }
  ThrowUnlessOk(result);
}

// Seconds as the shortest decimal text: 100000 ms is "100", 1500 ms "1.5".
std::string SecondsText(std::chrono::milliseconds limit) {
  const long long milliseconds = limit.count();
  std::string text = std::to_string(milliseconds / 1000);
  if (long long fraction = milliseconds % 1000; fraction != 0) {
    std::string digits = std::to_string(fraction < 0 ? -fraction : fraction);
    digits.insert(0, 3 - digits.size(), '0');
    while (digits.back() == '0') {
      digits.pop_back();
    }
    text += "." + digits;
  }
  return text;
}

bool ProxyVariableSet() {
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    if (const char* value = std::getenv(name); value != nullptr && *value != '\0') {
      return true;
    }
  }
  return false;
}

// Called at least once a second, also while nothing arrives: a stop request ends the transfer.
int OnProgress(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) { return StopPending() ? 1 : 0; }

}  // namespace

struct HttpClient::Transfer {
  CURL* handle;
  const BodySink& sink;
  std::string reasonPhrase;
  bool rejectedStatus = false;
  std::exception_ptr sinkFailure;
  std::uint64_t maxBodyBytes;
  std::uint64_t received = 0;
  curl_off_t announcedTooLarge = -1;
  bool cutOff = false;
};

HttpClient::HttpClient(HttpClientSettings settings)
    : settings_(std::move(settings)), handle_(nullptr), headers_(nullptr) {
  handle_ = Curl().easy_init();
  // libcurl's only header of its own beyond Host is "Accept: */*"; a bare "Accept:" drops it.
  headers_ = Curl().slist_append(nullptr, "Accept:");
  if (handle_ == nullptr || headers_ == nullptr) {
    Curl().slist_free_all(headers_);
    Curl().easy_cleanup(handle_);
    throw std::bad_alloc();
  }
  try {
    CURL* handle = handle_;
    AllowOnlyHttps(handle, CURLOPT_PROTOCOLS_STR, CURLOPT_PROTOCOLS);
    AllowOnlyHttps(handle, CURLOPT_REDIR_PROTOCOLS_STR, CURLOPT_REDIR_PROTOCOLS);
    SetOption(handle, CURLOPT_FOLLOWLOCATION, 1L);
    SetOption(handle, CURLOPT_MAXREDIRS, 50L);
    SetOption(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(settings_.timeout.count()));
    SetOption(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    SetOption(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!settings_.caCertificateFile.empty()) {
      SetOption(handle, CURLOPT_CAINFO, settings_.caCertificateFile.c_str());
    }
    SetOption(handle, CURLOPT_HTTPHEADER, headers_);
    SetOption(handle, CURLOPT_NOSIGNAL, 1L);
    SetOption(handle, CURLOPT_HEADERFUNCTION, &HttpClient::OnHeader);
    SetOption(handle, CURLOPT_WRITEFUNCTION, &HttpClient::OnBody);
    SetOption(handle, CURLOPT_XFERINFOFUNCTION, &OnProgress);
    SetOption(handle, CURLOPT_NOPROGRESS, 0L);
    SetOption(handle, CURLOPT_BUFFERSIZE, 256L * 1024L);
  } catch (...) {
    Curl().slist_free_all(headers_);
    Curl().easy_cleanup(handle_);
    throw;
  }
}

HttpClient::~HttpClient() {
  Curl().easy_cleanup(handle_);
  Curl().slist_free_all(headers_);
}

std::size_t HttpClient::OnHeader(char* data, std::size_t size, std::size_t count, void* opaque) {
  auto* transfer = static_cast<Transfer*>(opaque);
  const std::string_view line(data, size * count);
  // Each response of a redirect chain starts with its status line; the last one counts.
  if (line.starts_with("HTTP/")) {
    transfer->reasonPhrase = ReasonPhraseOf(line);
  }
  // At the end of a success response's headers its length is known: refuse it before any body.
  if (line == "\r\n" || line == "\n") {
    long status = 0;
    curl_off_t length = -1;
    Curl().easy_getinfo(transfer->handle, CURLINFO_RESPONSE_CODE, &status);
    Curl().easy_getinfo(transfer->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (status >= 200 && status <= 299 && length > 0 && static_cast<std::uint64_t>(length) > transfer->maxBodyBytes) {
      transfer->announcedTooLarge = length;
      return 0;
    }
  }
  return size * count;
}

std::size_t HttpClient::OnBody(char* data, std::size_t size, std::size_t count, void* opaque) {
  auto* transfer = static_cast<Transfer*>(opaque);
  long status = 0;
  Curl().easy_getinfo(transfer->handle, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) {
    // The body of a failure response is of no use; stop reading it.
    transfer->rejectedStatus = true;
    return CURL_WRITEFUNC_ERROR;
  }
  // A body without an announced length, or longer than announced, stops at the bound.
  if (size * count > transfer->maxBodyBytes - transfer->received) {
    transfer->cutOff = true;
    return CURL_WRITEFUNC_ERROR;
  }
  transfer->received += size * count;
  try {
    transfer->sink(std::span<const char>(data, size * count));
  } catch (...) {
    transfer->sinkFailure = std::current_exception();
    return CURL_WRITEFUNC_ERROR;
  }
  return size * count;
}

void HttpClient::Get(const std::string& url, const BodySink& sink) {
  CURL* handle = handle_;
  Transfer transfer{handle, sink, {}, false, nullptr, settings_.maxBodyBytes, 0, -1, false};
  char errorBuffer[CURL_ERROR_SIZE] = {};

  SetOption(handle, CURLOPT_URL, url.c_str());
  SetOption(handle, CURLOPT_ERRORBUFFER, errorBuffer);
  SetOption(handle, CURLOPT_HEADERDATA, &transfer);
  SetOption(handle, CURLOPT_WRITEDATA, &transfer);
  // Unset, libcurl reads the proxy environment variables itself.
  std::optional<SystemProxy> systemProxy;
  if (!ProxyVariableSet()) {
    systemProxy = SystemHttpsProxy();
  }
  SetOption(handle, CURLOPT_PROXY, systemProxy ? systemProxy->proxy.c_str() : nullptr);
  SetOption(handle, CURLOPT_NOPROXY, systemProxy ? systemProxy->noProxy.c_str() : nullptr);

  const CURLcode result = Curl().easy_perform(handle);
  // The handle keeps pointers to this call's buffers; drop them before they go away.
  Curl().easy_setopt(handle, CURLOPT_ERRORBUFFER, nullptr);
  Curl().easy_setopt(handle, CURLOPT_HEADERDATA, nullptr);
  Curl().easy_setopt(handle, CURLOPT_WRITEDATA, nullptr);

  ThrowIfStopped();
  if (transfer.sinkFailure) {
    std::rethrow_exception(transfer.sinkFailure);
  }
  if (transfer.announcedTooLarge >= 0) {
    throw Failure(FailureType::kHttpRequestException,
                  "The response announces " + std::to_string(transfer.announcedTooLarge) +
                      " bytes, more than the limit of " + std::to_string(settings_.maxBodyBytes) + " bytes.");
  }
  if (transfer.cutOff) {
    throw Failure(FailureType::kHttpRequestException, "The response brought more than the limit of " +
                                                          std::to_string(settings_.maxBodyBytes) +
                                                          " bytes and was cut off.");
  }
  long status = 0;
  Curl().easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  if (transfer.rejectedStatus || (result == CURLE_OK && (status < 200 || status > 299))) {
    throw Failure(FailureType::kHttpRequestException, StatusFailureMessage(status, transfer.reasonPhrase));
  }
  if (result == CURLE_OPERATION_TIMEDOUT) {
    throw Failure(FailureType::kHttpRequestException, "The request was cancelled after its configured time-out of " +
                                                          SecondsText(settings_.timeout) + " seconds.");
  }
  if (result != CURLE_OK) {
    std::string message = Curl().easy_strerror(result);
    std::string_view detail(errorBuffer);
    while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r')) {
      detail.remove_suffix(1);
    }
    if (!detail.empty()) {
      // libcurl's detail may quote the server (a header, a certificate's name).
      message += ": ";
      message += DecodeUtf8WithoutControls(detail);
    }
    throw Failure(FailureType::kHttpRequestException, message);
  }
}

std::string ReasonPhraseOf(std::string_view statusLine) {
  while (!statusLine.empty() && (statusLine.back() == '\n' || statusLine.back() == '\r')) {
    statusLine.remove_suffix(1);
  }
  // "HTTP/1.1 404 Not Found": the phrase is what follows the second blank.
  const std::size_t afterVersion = statusLine.find(' ');
  if (afterVersion == std::string_view::npos) {
    return {};
  }
  const std::size_t afterCode = statusLine.find(' ', afterVersion + 1);
  if (afterCode == std::string_view::npos) {
    return {};
  }
  std::string_view phrase = statusLine.substr(afterCode + 1);
  while (!phrase.empty() && (phrase.front() == ' ' || phrase.front() == '\t')) {
    phrase.remove_prefix(1);
  }
  while (!phrase.empty() && (phrase.back() == ' ' || phrase.back() == '\t')) {
    phrase.remove_suffix(1);
  }
  return std::string(phrase);
}

std::string StandardReasonPhrase(long status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 102:
      return "Processing";
    case 103:
      return "Early Hints";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non-Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 207:
      return "Multi-Status";
    case 208:
      return "Already Reported";
    case 226:
      return "IM Used";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Request Entity Too Large";
    case 414:
      return "Request-Uri Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Requested Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "Http Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    default:
      return {};
  }
}

std::string StatusFailureMessage(long status, const std::string& reasonPhrase) {
  const std::string phrase =
      reasonPhrase.empty() ? StandardReasonPhrase(status) : DecodeUtf8WithoutControls(reasonPhrase);
  std::string message = "Response status code does not indicate success: " + std::to_string(status);
  message += phrase.empty() ? "." : " (" + phrase + ").";
  return message;
}

}  // namespace Vantrell
