/*
 * Collects a file's content under a private name beside the target, which Commit renames into
 * place; without a Commit the destructor deletes it.
 */
#include "install/staged_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "base/fd_io.h"

namespace Vantrell {

StagedFile::StagedFile(std::string target) : target_(std::move(target)) {
  std::vector<char> name(target_.begin(), target_.end());
  for (const char letter : std::string_view(".XXXXXX")) {
    name.push_back(letter);
  }
  // mkstemp replaces the six X's in place, so it needs this writable, terminated buffer.
  name.push_back('\0');
  descriptor_.Reset(mkstemp(name.data()));
  if (!descriptor_.IsValid()) {
    ThrowSystemError(errno, "Cannot create a private file beside '" + target_ + "'");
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
  if (const int error = WriteAll(descriptor_.Get(), std::string_view(bytes.data(), bytes.size())); error != 0) {
    ThrowSystemError(error, "Cannot write '" + target_ + "'");
  }
}

void StagedFile::Commit() {
  // Closing can report a late write error, so it precedes the rename; Release keeps the destructor
  // from closing the descriptor again.
  if (close(descriptor_.Release()) != 0) {
    ThrowSystemError(errno, "Cannot write '" + target_ + "'");
  }
  if (std::rename(privatePath_.c_str(), target_.c_str()) != 0) {
    ThrowSystemError(errno, "Cannot replace '" + target_ + "'");
  }
  // Set last, so a failed close or rename still gets the private file unlinked.
  committed_ = true;
}

}  // namespace Vantrell
