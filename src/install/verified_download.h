#pragma once

// Downloads an address into a file whose SHA-256 digest must be the expected one. The digest is
// computed while the body arrives (over however many attempts the client needs; a body that
// starts again empties the file and the digest) and the body is streamed into a StagedFile, so memory stays flat
// whatever the size. The file appears under its name only after a success status, a complete body
// and a matching digest; on any failure the private file is removed and an earlier file at the
// path stays as it was. Private files that an interrupted earlier download left beside the path
// are removed first.

#include <functional>
#include <string>
#include <string_view>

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

}  // namespace Vantrell
