#include "install/verified_download.h"

#include <algorithm>
#include <optional>

#include "install/sha256.h"
#include "install/staged_file.h"
#include "install/vantrell_exception.h"

namespace Vantrell {
namespace {

bool SameDigest(std::string_view lowerCase, std::string_view expected) {
  return std::equal(lowerCase.begin(), lowerCase.end(), expected.begin(), expected.end(), [](char a, char b) {
    return a == ((b >= 'A' && b <= 'Z') ? static_cast<char>(b - 'A' + 'a') : b);
  });
}

}  // namespace

void DownloadVerified(HttpClient& client, const std::string& url, const std::string& path,
                      std::string_view expectedSha256) {
  Sha256 digest;
  // Created with the first byte of a success response (or after an empty one), never before.
  std::optional<StagedFile> file;
  client.Get(url, [&](std::span<const char> bytes) {
    if (!file) {
      file.emplace(path);
    }
    digest.Update(bytes);
    file->Write(bytes);
  });
  if (!file) {
    file.emplace(path);
  }
  const std::string actual = digest.FinishHex();
  if (!SameDigest(actual, expectedSha256)) {
    throw VantrellException("The SHA-256 digest of the download from " + url + " is " + actual + ", but " +
                            std::string(expectedSha256) + " was expected");
  }
  file->Commit();
}

}  // namespace Vantrell
