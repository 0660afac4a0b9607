// The bitmask protocol options are deprecated in today's curl headers, but they are the only ones
// older libcurl (before 7.85, the system's on macOS 11 to 13.0) knows.
#define CURL_DISABLE_DEPRECATION

#include "system/http_client.h"

#include <curl/curl.h>

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <utility>

#include "base/failure.h"
#include "base/text.h"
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

using Clock = std::chrono::steady_clock;

#if LIBCURL_VERSION_NUM < 0x075500
// curl.h before 7.85 lacks the text forms of the protocol options. They are enumerators, which
// #ifdef cannot see, so their numbers (CURLOPTTYPE_STRINGPOINT + 318 and + 319, fixed by libcurl's
// ABI) stand in for them.
constexpr auto kProtocolsText = static_cast<CURLoption>(10318);
constexpr auto kRedirectProtocolsText = static_cast<CURLoption>(10319);
#else
constexpr CURLoption kProtocolsText = CURLOPT_PROTOCOLS_STR;
constexpr CURLoption kRedirectProtocolsText = CURLOPT_REDIR_PROTOCOLS_STR;
#endif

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

// The value of a header line of the given name (any case), trimmed.
std::optional<std::string_view> HeaderValue(std::string_view line, std::string_view name) {
  if (line.size() <= name.size() || line[name.size()] != ':' ||
      !EqualsIgnoringCase(line.substr(0, name.size()), name)) {
    return std::nullopt;
  }
  return TrimWhiteSpace(TrimLineEnd(line.substr(name.size() + 1)));
}

// libcurl's message for a code, with the detail of its error buffer.
std::string CurlMessage(CURLcode result, const char* errorBuffer) {
  std::string message = Curl().easy_strerror(result);
  const std::string_view detail = TrimLineEnd(errorBuffer);
  if (!detail.empty()) {
    // libcurl's detail may quote the server (a header, a certificate's name).
    message += ": ";
    message += DecodeUtf8WithoutControls(detail);
  }
  return message;
}

// Failures after which the rest of the body may still be had: the connection broke or closed
// early, or the server went quiet.
bool EndedEarly(CURLcode result) {
  switch (result) {
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return true;
    default:
      return false;
  }
}

// What a download keeps from one attempt to the next.
struct Download {
  Download(const DownloadReceiver& to, const HttpClientSettings& with, Clock::time_point start)
      : receiver(to), settings(with), nextProgress(start + with.progressInterval) {}

  const DownloadReceiver& receiver;
  const HttpClientSettings& settings;
  // Bytes handed to the receiver since the body last started from its first byte.
  std::uint64_t delivered = 0;
  std::optional<std::uint64_t> total;
  // Of the answer the body came from, for If-Range.
  std::string validator;
  // The next request asks for the whole body, not for the rest.
  bool wholeBodyNext = false;
  Clock::time_point nextProgress;
};

// Why a transfer was stopped before libcurl ended it.
enum class Stop {
  kNone,
  // A request for the rest was answered with something other than that rest.
  kOtherRange,
  // The body of a failure answer began; it is of no use.
  kFailureBody,
  kStalled,
  // The body grew past the size bound.
  kCutOff,
  // The answer announced a full length beyond the size bound.
  kAnnouncedTooLarge,
  // What the receiver was called for threw.
  kReceiverFailed,
  // A request for the rest was answered 416 with the length the body already has: nothing is left.
  kNothingLeft,
};

// One request and the answer being read.
struct Transfer {
  Transfer(CURL* easy, Download& of, std::uint64_t from) : handle(easy), download(of), fromByte(from) {}

  CURL* handle;
  Download& download;
  std::uint64_t fromByte;
  Clock::time_point lastByte = Clock::now();
  std::string reasonPhrase;
  std::string contentRange;
  std::string entityTag;
  std::string lastModified;
  // The headers of a success answer were taken: its body goes to the receiver.
  bool accepted = false;
  Stop stop = Stop::kNone;
  // The length announced, for kAnnouncedTooLarge.
  std::uint64_t announcedLength = 0;
  // What the receiver threw, for kReceiverFailed.
  std::exception_ptr receiverFailure;
};

// False when the receiver threw, which stops the transfer.
bool CallReceiver(Transfer& transfer, const std::function<void()>& call) {
  try {
    call();
    return true;
  } catch (...) {
    transfer.stop = Stop::kReceiverFailed;
    transfer.receiverFailure = std::current_exception();
    return false;
  }
}

// At the end of a success answer's headers its length is known: refuse it before any body, and
// decide whether the body continues or starts again. False stops the transfer.
bool TakeSuccessHeaders(Transfer& transfer, long status, curl_off_t length) {
  Download& download = transfer.download;
  std::optional<std::uint64_t> full;
  if (transfer.fromByte > 0 && status != 200) {
    const std::optional<ContentRange> range = status == 206 ? ParseContentRange(transfer.contentRange) : std::nullopt;
    if (!range || range->first != transfer.fromByte) {
      transfer.stop = Stop::kOtherRange;
      return false;
    }
    full = range->length;
    if (!full && length >= 0) {
      full = transfer.fromByte + static_cast<std::uint64_t>(length);
    }
  } else {
    if (download.delivered > 0) {
      if (!CallReceiver(transfer, download.receiver.restart)) {
        return false;
      }
      download.delivered = 0;
    }
    // If-Range needs a strong validator.
    download.validator = !transfer.entityTag.empty() && !transfer.entityTag.starts_with("W/") ? transfer.entityTag
                                                                                              : transfer.lastModified;
    if (length >= 0) {
      full = static_cast<std::uint64_t>(length);
    }
  }
  download.total = full;
  if (full && *full > download.settings.maxBodyBytes) {
    transfer.stop = Stop::kAnnouncedTooLarge;
    transfer.announcedLength = *full;
    return false;
  }
  transfer.accepted = true;
  return true;
}

long ResponseStatus(CURL* handle) {
  long status = 0;
  Curl().easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* opaque) {
  auto& transfer = *static_cast<Transfer*>(opaque);
  transfer.lastByte = Clock::now();
  const std::string_view line(data, size * count);
  // Each response of a redirect chain starts with its status line; the last one counts.
  if (line.starts_with("HTTP/")) {
    transfer.reasonPhrase = ReasonPhraseOf(line);
    transfer.contentRange.clear();
    transfer.entityTag.clear();
    transfer.lastModified.clear();
  } else if (const auto value = HeaderValue(line, "Content-Range")) {
    transfer.contentRange = *value;
  } else if (const auto tag = HeaderValue(line, "ETag")) {
    transfer.entityTag = *tag;
  } else if (const auto modified = HeaderValue(line, "Last-Modified")) {
    transfer.lastModified = *modified;
  } else if (line == "\r\n" || line == "\n") {
    const long status = ResponseStatus(transfer.handle);
    curl_off_t length = -1;
    Curl().easy_getinfo(transfer.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (status == 416 && transfer.fromByte > 0 && UnsatisfiedRangeLength(transfer.contentRange) == transfer.fromByte) {
      transfer.stop = Stop::kNothingLeft;
      return 0;
    }
    // Other answers are redirects, which libcurl follows, or failures, whose body is refused.
    if (status >= 200 && status <= 299 && !TakeSuccessHeaders(transfer, status, length)) {
      return 0;
    }
  }
  return size * count;
}

std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* opaque) {
  auto& transfer = *static_cast<Transfer*>(opaque);
  Download& download = transfer.download;
  transfer.lastByte = Clock::now();
  if (!transfer.accepted) {
    transfer.stop = Stop::kFailureBody;
    return CURL_WRITEFUNC_ERROR;
  }
  // A body without an announced length, or longer than announced, stops at the bound.
  if (size * count > download.settings.maxBodyBytes - download.delivered) {
    transfer.stop = Stop::kCutOff;
    return CURL_WRITEFUNC_ERROR;
  }
  if (!CallReceiver(transfer, [&] { download.receiver.body(std::span<const char>(data, size * count)); })) {
    return CURL_WRITEFUNC_ERROR;
  }
  download.delivered += size * count;
  return size * count;
}

// libcurl calls it at least once a second, also while nothing arrives: a stop request ends the
// transfer. It may still be called once after the transfer was stopped, which then stays stopped
// for its first reason.
int OnProgress(void* opaque, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& transfer = *static_cast<Transfer*>(opaque);
  if (StopPending() || transfer.stop != Stop::kNone) {
    return 1;
  }
  Download& download = transfer.download;
  const Clock::time_point now = Clock::now();
  if (now - transfer.lastByte >= download.settings.stallTimeout) {
    transfer.stop = Stop::kStalled;
    return 1;
  }
  if (download.receiver.progress && now >= download.nextProgress) {
    while (download.nextProgress <= now) {
      download.nextProgress += download.settings.progressInterval;
    }
    if (!CallReceiver(transfer, [&] {
          download.receiver.progress(DownloadProgress{download.delivered, download.total});
        })) {
      return 1;
    }
  }
  return 0;
}

class HeaderList {
 public:
  HeaderList() = default;
  ~HeaderList() { Curl().slist_free_all(list_); }
  HeaderList(const HeaderList&) = delete;
  HeaderList& operator=(const HeaderList&) = delete;
  void Add(const std::string& line) {
    curl_slist* longer = Curl().slist_append(list_, line.c_str());
    if (longer == nullptr) {
      throw std::bad_alloc();
    }
    list_ = longer;
  }
  curl_slist* Get() const { return list_; }

 private:
  curl_slist* list_ = nullptr;
};

enum class Outcome { Complete, EndedEarly };

Failure TimedOut(const HttpClientSettings& settings) {
  return Failure(FailureType::kHttpRequestException, "The request was cancelled after its configured time-out of " +
                                                         SecondsText(settings.timeout) + " seconds.");
}

// Sends the transfer's request and reads the answer into it.
CURLcode Perform(const std::string& url, Transfer& transfer, std::chrono::milliseconds remaining, char* errorBuffer) {
  CURL* handle = transfer.handle;
  const Download& download = transfer.download;
  HeaderList headers;
  // libcurl's only header of its own beyond Host is "Accept: */*"; a bare "Accept:" drops it.
  headers.Add("Accept:");
  const std::string range = std::to_string(transfer.fromByte) + "-";
  if (transfer.fromByte > 0 && !download.validator.empty()) {
    headers.Add("If-Range: " + download.validator);
  }

  SetOption(handle, CURLOPT_URL, url.c_str());
  SetOption(handle, CURLOPT_HTTPHEADER, headers.Get());
  SetOption(handle, CURLOPT_RANGE, transfer.fromByte > 0 ? range.c_str() : nullptr);
  SetOption(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(remaining.count()));
  SetOption(handle, CURLOPT_ERRORBUFFER, errorBuffer);
  SetOption(handle, CURLOPT_HEADERDATA, &transfer);
  SetOption(handle, CURLOPT_WRITEDATA, &transfer);
  SetOption(handle, CURLOPT_XFERINFODATA, &transfer);
  // Unset, libcurl reads the proxy environment variables itself.
  std::optional<SystemProxy> systemProxy;
  if (!ProxyVariableSet()) {
    systemProxy = SystemHttpsProxy();
  }
  SetOption(handle, CURLOPT_PROXY, systemProxy ? systemProxy->proxy.c_str() : nullptr);
  SetOption(handle, CURLOPT_NOPROXY, systemProxy ? systemProxy->noProxy.c_str() : nullptr);

  const CURLcode result = Curl().easy_perform(handle);
  // The handle keeps pointers to this attempt's buffers; drop them before they go away.
  Curl().easy_setopt(handle, CURLOPT_ERRORBUFFER, nullptr);
  Curl().easy_setopt(handle, CURLOPT_HEADERDATA, nullptr);
  Curl().easy_setopt(handle, CURLOPT_WRITEDATA, nullptr);
  Curl().easy_setopt(handle, CURLOPT_XFERINFODATA, nullptr);
  Curl().easy_setopt(handle, CURLOPT_HTTPHEADER, nullptr);
  return result;
}

std::string RequestFrom(const Transfer& transfer) {
  return "The request from byte " + std::to_string(transfer.fromByte);
}

std::string OtherRangeReason(const Transfer& transfer) {
  return RequestFrom(transfer) + " was answered with status " + std::to_string(ResponseStatus(transfer.handle)) +
         (transfer.contentRange.empty()
              ? ""
              : " and Content-Range '" + DecodeUtf8WithoutControls(transfer.contentRange) + "'");
}

// A failure status ends the download, unless it answered a request for the rest: the next attempt
// then asks for the whole body.
Outcome FailureStatus(const Transfer& transfer, std::string& reason) {
  const std::string message = StatusFailureMessage(ResponseStatus(transfer.handle), transfer.reasonPhrase);
  if (transfer.fromByte == 0) {
    throw Failure(FailureType::kHttpRequestException, message);
  }
  transfer.download.wholeBodyNext = true;
  reason = RequestFrom(transfer) + " failed: " + message;
  return Outcome::EndedEarly;
}

// The end of a transfer that libcurl ended itself.
Outcome CurlOutcome(const Transfer& transfer, CURLcode result, const char* errorBuffer, std::string& reason) {
  if (result == CURLE_OK) {
    const long status = ResponseStatus(transfer.handle);
    return status >= 200 && status <= 299 ? Outcome::Complete : FailureStatus(transfer, reason);
  }
  if (result == CURLE_OPERATION_TIMEDOUT) {
    throw TimedOut(transfer.download.settings);
  }
  std::string message = CurlMessage(result, errorBuffer);
  if (!EndedEarly(result)) {
    throw Failure(FailureType::kHttpRequestException, message);
  }
  reason = std::move(message);
  return Outcome::EndedEarly;
}

// One request. Failures that end the download are thrown; an attempt that ended early says why.
Outcome Attempt(CURL* handle, const std::string& url, Download& download, Clock::time_point deadline,
                std::string& reason) {
  const HttpClientSettings& settings = download.settings;
  const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (remaining.count() <= 0) {
    throw TimedOut(settings);
  }
  Transfer transfer(handle, download, download.wholeBodyNext ? 0 : download.delivered);
  download.wholeBodyNext = false;
  char errorBuffer[CURL_ERROR_SIZE] = {};
  const CURLcode result = Perform(url, transfer, remaining, errorBuffer);
  ThrowIfStopped();
  const std::string limit = std::to_string(settings.maxBodyBytes);
  switch (transfer.stop) {
    case Stop::kNone:
      break;
    case Stop::kReceiverFailed:
      std::rethrow_exception(transfer.receiverFailure);
    case Stop::kAnnouncedTooLarge:
      throw Failure(FailureType::kHttpRequestException, "The response announces " +
                                                            std::to_string(transfer.announcedLength) +
                                                            " bytes, more than the limit of " + limit + " bytes.");
    case Stop::kCutOff:
      throw Failure(FailureType::kHttpRequestException,
                    "The response brought more than the limit of " + limit + " bytes and was cut off.");
    case Stop::kOtherRange:
      download.wholeBodyNext = true;
      reason = OtherRangeReason(transfer);
      return Outcome::EndedEarly;
    case Stop::kFailureBody:
      return FailureStatus(transfer, reason);
    case Stop::kStalled:
      reason = "No data arrived for " + SecondsText(settings.stallTimeout) + " seconds";
      return Outcome::EndedEarly;
    case Stop::kNothingLeft:
      return Outcome::Complete;
  }
  return CurlOutcome(transfer, result, errorBuffer, reason);
}

}  // namespace

HttpClient::HttpClient(HttpClientSettings settings) : settings_(std::move(settings)), handle_(Curl().easy_init()) {
  if (handle_ == nullptr) {
    throw std::bad_alloc();
  }
  try {
    CURL* handle = handle_;
    AllowOnlyHttps(handle, kProtocolsText, CURLOPT_PROTOCOLS);
    AllowOnlyHttps(handle, kRedirectProtocolsText, CURLOPT_REDIR_PROTOCOLS);
    SetOption(handle, CURLOPT_FOLLOWLOCATION, 1L);
    SetOption(handle, CURLOPT_MAXREDIRS, 50L);
    SetOption(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    SetOption(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    for (const CurlTextOption& option : CertificateAuthorityOptions(Curl().tlsBackend, settings_.caCertificateFile)) {
      SetOption(handle, option.option, option.value ? option.value->c_str() : nullptr);
    }
    SetOption(handle, CURLOPT_NOSIGNAL, 1L);
    SetOption(handle, CURLOPT_HEADERFUNCTION, &OnHeader);
    SetOption(handle, CURLOPT_WRITEFUNCTION, &OnBody);
    SetOption(handle, CURLOPT_XFERINFOFUNCTION, &OnProgress);
    SetOption(handle, CURLOPT_NOPROGRESS, 0L);
    SetOption(handle, CURLOPT_BUFFERSIZE, 256L * 1024L);
  } catch (...) {
    Curl().easy_cleanup(handle_);
    throw;
  }
}

HttpClient::~HttpClient() { Curl().easy_cleanup(handle_); }

const std::string& HttpClient::TrustWarning() { return Curl().trustWarning; }

void HttpClient::Get(const std::string& url, const DownloadReceiver& receiver) {
  const Clock::time_point start = Clock::now();
  const Clock::time_point deadline = start + settings_.timeout;
  Download download(receiver, settings_, start);
  for (int attempt = 1;; ++attempt) {
    std::string reason;
    if (Attempt(static_cast<CURL*>(handle_), url, download, deadline, reason) == Outcome::Complete) {
      return;
    }
    if (attempt >= settings_.maxAttempts) {
      throw Failure(FailureType::kHttpRequestException, "The download did not complete in " + std::to_string(attempt) +
                                                            " attempts; the last one ended: " + reason);
    }
    if (receiver.retry) {
      receiver.retry(
          DownloadRetry{attempt + 1, settings_.maxAttempts, download.wholeBodyNext ? 0 : download.delivered, reason});
    }
  }
}

std::optional<ContentRange> ParseContentRange(std::string_view value) {
  // "bytes 100-199/200" or "bytes 100-199/*".
  if (!value.starts_with("bytes ")) {
    return std::nullopt;
  }
  value.remove_prefix(6);
  const std::size_t dash = value.find('-');
  const std::size_t slash = value.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) {
    return std::nullopt;
  }
  const std::optional<std::uint64_t> first = ParseDecimal<std::uint64_t>(value.substr(0, dash));
  const std::optional<std::uint64_t> last = ParseDecimal<std::uint64_t>(value.substr(dash + 1, slash - dash - 1));
  const std::string_view lengthText = value.substr(slash + 1);
  const std::optional<std::uint64_t> length =
      lengthText == "*" ? std::nullopt : ParseDecimal<std::uint64_t>(lengthText);
  if (!first || !last || *last < *first || (lengthText != "*" && (!length || *length <= *last))) {
    return std::nullopt;
  }
  return ContentRange{*first, *last, length};
}

std::optional<std::uint64_t> UnsatisfiedRangeLength(std::string_view value) {
  return value.starts_with("bytes */") ? ParseDecimal<std::uint64_t>(value.substr(8)) : std::nullopt;
}

std::string ReasonPhraseOf(std::string_view statusLine) {
  statusLine = TrimLineEnd(statusLine);
  // "HTTP/1.1 404 Not Found": the phrase is what follows the second blank.
  const std::size_t afterVersion = statusLine.find(' ');
  if (afterVersion == std::string_view::npos) {
    return {};
  }
  const std::size_t afterCode = statusLine.find(' ', afterVersion + 1);
  if (afterCode == std::string_view::npos) {
    return {};
  }
  return std::string(Trim(statusLine.substr(afterCode + 1), " \t"));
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
