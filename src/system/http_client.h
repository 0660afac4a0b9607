#pragma once

// The installer's HTTP client: one libcurl easy handle, owned for the client's whole life, that
// downloads https addresses with GET. Redirects are followed (at most 50) and may lead only to
// https; peers' certificates and host names are verified; no request header is added beyond Host
// (and, when resuming, Range and If-Range). Proxies come from the proxy environment variables
// (libcurl's own handling), else from the system's settings.
//
// A download is made of attempts, at most `maxAttempts` in all. An attempt that receives no byte
// for `stallTimeout`, whose connection closes before the announced length or that fails while
// receiving ends early, and the next one asks for the rest: Range from the byte reached, If-Range
// with the validator (a strong ETag, else Last-Modified) of the answer the body came from. Only a
// 206 whose Content-Range starts at that byte continues the body; a 416 whose Content-Range gives
// that byte as the full length ("bytes */N": the connection broke after the last byte) ends the
// download as complete; a 200 starts the body again from its first byte (the receiver is told), and
// any other answer to such a request makes the next attempt ask for the whole body again.
// `timeout` bounds the whole download, every attempt included.
//
// Failures are Failures of type `FailureType::kHttpRequestException`: a status outside 200-299 for
// a request of the whole body, a network or TLS failure (libcurl's own message), the overall
// time-out, a download still incomplete after the last attempt, or a body whose full length is
// beyond the size bound (refused at once when announced larger, cut off when it grows past it).
// A stop request (system/stop_request.h) ends a download within about a second with the
// StopFailure, whatever attempt it is in.

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>

namespace Vantrell {

struct HttpClientSettings {
  // Certificate authorities to trust, as a PEM file; empty: the system's (under Secure Transport
  // those of the keychains, with libcurl's built-in file cleared).
  std::string caCertificateFile;
  std::chrono::milliseconds timeout{std::chrono::minutes(30)};
  // The most bytes a body may have in all, whatever the attempts it takes.
  std::uint64_t maxBodyBytes = std::numeric_limits<std::uint64_t>::max();
  std::chrono::milliseconds stallTimeout{std::chrono::seconds(30)};
  int maxAttempts = 4;
  // How often a download still running reports its progress, the first time after one interval.
  std::chrono::milliseconds progressInterval{std::chrono::seconds(30)};
};

struct DownloadProgress {
  std::uint64_t received = 0;
  // The full length, when the server announced one.
  std::optional<std::uint64_t> total;
};

struct DownloadRetry {
  // The attempt about to start, counted from 1, and the most there are.
  int attempt = 0;
  int maxAttempts = 0;
  // The byte it asks for first: 0 asks for the whole body.
  std::uint64_t fromByte = 0;
  // Why the previous attempt ended.
  std::string reason;
};

// What a download hands on. What any of them throws ends the download and reaches the caller of
// Get unchanged.
struct DownloadReceiver {
  // The body of a success response, piece by piece, in order.
  std::function<void(std::span<const char>)> body;
  // The body starts again from its first byte: every piece received so far is void.
  std::function<void()> restart = {};
  // Optional: called every progressInterval while the download runs.
  std::function<void(const DownloadProgress&)> progress = {};
  // Optional: called before each attempt after the first.
  std::function<void(const DownloadRetry&)> retry = {};
};

class HttpClient {
 public:
  explicit HttpClient(HttpClientSettings settings);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Returns once the whole body has reached the receiver. The receiver never sees the body of a
  // response other than a success.
  void Get(const std::string& url, const DownloadReceiver& receiver);

  // Why certificates the system trusts may not count (libcurl without the back end that uses
  // them); empty when nothing stands in the way.
  static const std::string& TrustWarning();

 private:
  HttpClientSettings settings_;
  void* handle_;
};

// The standard reason phrase of a status code, empty for an unknown one.
std::string StandardReasonPhrase(long status);

// The text of a status failure: "Response status code does not indicate success: 404 (Not Found)."
std::string StatusFailureMessage(long status, const std::string& reasonPhrase);

// The reason phrase of an HTTP/1.x status line ("HTTP/1.1 404 Not Found\r\n" gives "Not Found");
// empty when the line has none.
std::string ReasonPhraseOf(std::string_view statusLine);

// The first byte of "Content-Range: bytes FIRST-LAST/LENGTH" and its full length (absent for "*");
// nullopt when the value is not of that form.
struct ContentRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  std::optional<std::uint64_t> length;
};
std::optional<ContentRange> ParseContentRange(std::string_view value);

// The full length of "Content-Range: bytes */LENGTH", the form of a 416 answer; nullopt when the
// value is not of that form.
std::optional<std::uint64_t> UnsatisfiedRangeLength(std::string_view value);

}  // namespace Vantrell
