#pragma once

// The installer's HTTP client: one libcurl easy handle, owned for the client's whole life, that
// performs plain GET requests of https addresses. Redirects are followed (at most 50) and may lead
// only to https; peers' certificates and host names are verified; no request header is added
// beyond Host; one limit covers the whole request, body included. Proxies come from the proxy
// environment variables (libcurl's own handling), else from the system's settings.
//
// Failures are Failures of type `FailureType::kHttpRequestException`: a status outside 200-299, a
// network or TLS failure (libcurl's own message), the time-out, or a body beyond the size bound
// (refused at once when its announced length is larger, cut off when it grows past the bound). A stop
// request (system/stop_request.h) ends a request within about a second with the StopFailure.

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <span>
#include <string>

struct curl_slist;

namespace Vantrell {

struct HttpClientSettings {
  // Certificate authorities to trust, as a PEM file; empty: the system's.
  std::string caCertificateFile;
  std::chrono::milliseconds timeout{100000};
  // The most body bytes a success response may bring.
  std::uint64_t maxBodyBytes = std::numeric_limits<std::uint64_t>::max();
};

class HttpClient {
 public:
  // Receives the body of a success response piece by piece, in order. What it throws ends the
  // request and reaches the caller of Get unchanged.
  using BodySink = std::function<void(std::span<const char>)>;

  explicit HttpClient(HttpClientSettings settings);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Returns once the whole body of a success response has reached the sink. The sink never sees
  // the body of any other response.
  void Get(const std::string& url, const BodySink& sink);

 private:
  struct Transfer;
  static std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* transfer);
  static std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* transfer);

  HttpClientSettings settings_;
  void* handle_;
  curl_slist* headers_;
};

// The standard reason phrase of a status code, empty for an unknown one.
std::string StandardReasonPhrase(long status);

// The text of a status failure: "Response status code does not indicate success: 404 (Not Found)."
std::string StatusFailureMessage(long status, const std::string& reasonPhrase);

// The reason phrase of an HTTP/1.x status line ("HTTP/1.1 404 Not Found\r\n" gives "Not Found");
// empty when the line has none.
std::string ReasonPhraseOf(std::string_view statusLine);

}  // namespace Vantrell
