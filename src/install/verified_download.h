#pragma once

// Downloads an address into a file whose SHA-256 digest must be the expected one. The digest is
// computed while the body arrives and the body is streamed into a StagedFile, so memory stays flat
// whatever the size. The file appears under its name only after a success status, a complete body
// and a matching digest; on any failure the private file is removed and an earlier file at the
// path stays as it was. Private files that an interrupted earlier download left beside the path
// are removed first.

#include <string>
#include <string_view>

#include "system/http_client.h"

namespace Vantrell {

// Throws the client's failures, the file system's (std::system_error), or a VantrellException
// naming both digests when they differ. The expected digest is compared without regard to case.
void DownloadVerified(HttpClient& client, const std::string& url, const std::string& path,
                      std::string_view expectedSha256);

}  // namespace Vantrell
