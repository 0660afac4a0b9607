#pragma once

// Downloads an address into a file whose SHA-256 digest must be the expected one. The digest is
// computed while the body arrives (over however many attempts the client needs; a body that
// starts again empties the file and the digest) and the body is streamed into a StagedFile, so memory stays flat
// whatever the size. The file appears under its name only after a success status, a complete body
// and a matching digest; on any failure the private file is removed and an earlier file at the
// path stays as it was. Private files that an interrupted earlier download left beside the path
// are removed first.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "logging/logging.h"
#include "system/http_client.h"

namespace Vantrell {

// What the caller hears of a download under way (either may be empty).
struct DownloadWatch {
  std::function<void(const DownloadProgress&)> progress = {};
  std::function<void(const DownloadRetry&)> retry = {};
};

// Throws the client's failures, the file system's (std::system_error), or a VantrellException
// naming both digests when they differ. The expected digest is compared without regard to case.
void DownloadVerified(HttpClient& client, const std::string& url, const std::string& path,
                      std::string_view expectedSha256, const DownloadWatch& watch = {});

// The client settings of a release image's download: the certificate authorities (empty: the
// system's) and the bound of the whole download, then the fixed values. An attempt that receives
// nothing for 30 s ends and the next one resumes, at most 4 in all; progress every 30 s. The
// pinned image is about 25 MB: a body past 1 GiB is no release image, and stopping it keeps a
// broken or hostile server from filling /tmp.
HttpClientSettings ImageDownloadSettings(std::string caCertificateFile, std::chrono::milliseconds timeout);

// "Downloaded 12.3 of 24.6 MiB (50%)" at Information, mebibytes with one decimal; without a known
// size "Downloaded 12.3 MiB".
void LogDownloadProgress(const Logger& logger, const DownloadProgress& progress);

// DownloadVerified with one client of its own, made when the first download needs it: a client that
// cannot be set up (libcurl missing or too old) fails that download, not its owner. Making it logs
// a Warning when the system's certificates may not count and one when a system proxy is not
// followed. The download's progress is logged as LogDownloadProgress says, each further attempt
// at Debug.
class VerifiedDownloader {
 public:
  VerifiedDownloader(Logger logger, HttpClientSettings settings);

  void Download(const std::string& url, const std::string& path, std::string_view expectedSha256);

 private:
  HttpClient& Client();

  Logger logger_;
  HttpClientSettings settings_;
  std::optional<HttpClient> client_;
};

}  // namespace Vantrell
