#include "install/staged_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <utility>
#include <vector>

namespace Vantrell {
namespace {

[[noreturn]] void ThrowFileError(int error, const std::string& what) {
  throw std::system_error(error, std::generic_category(), what);
}

}  // namespace

StagedFile::StagedFile(std::string target) : target_(std::move(target)) {
  std::vector<char> name(target_.begin(), target_.end());
  for (const char letter : std::string_view(".XXXXXX")) {
    name.push_back(letter);
  }
  name.push_back('\0');
  descriptor_.Reset(mkstemp(name.data()));
  if (!descriptor_.IsValid()) {
    ThrowFileError(errno, "Cannot create a private file beside '" + target_ + "'");
  }
  privatePath_ = name.data();
}

StagedFile::~StagedFile() {
  descriptor_.Reset();
  if (!committed_) {
    unlink(privatePath_.c_str());
  }
}

void StagedFile::Write(std::span<const char> bytes) {
  while (!bytes.empty()) {
    const ssize_t written = write(descriptor_.Get(), bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      ThrowFileError(errno, "Cannot write '" + target_ + "'");
    }
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
}

void StagedFile::Commit() {
  if (close(descriptor_.Release()) != 0) {
    ThrowFileError(errno, "Cannot write '" + target_ + "'");
  }
  if (std::rename(privatePath_.c_str(), target_.c_str()) != 0) {
    ThrowFileError(errno, "Cannot replace '" + target_ + "'");
  }
  committed_ = true;
}

}  // namespace Vantrell
