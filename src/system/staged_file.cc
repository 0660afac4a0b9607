#include "system/staged_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "base/fd_io.h"
#include "base/folder_names.h"

namespace Vantrell {
namespace {

// mkstemp's placeholder: the private file of "x.dmg" is "x.dmg.XXXXXX" with letters and digits.
constexpr std::string_view kPrivateSuffix = ".XXXXXX";

bool IsPrivateNameOf(std::string_view name, std::string_view targetName) {
  if (name.size() != targetName.size() + kPrivateSuffix.size() || !name.starts_with(targetName) ||
      name[targetName.size()] != '.') {
    return false;
  }
  const std::string_view placeholder = name.substr(targetName.size() + 1);
  return std::all_of(placeholder.begin(), placeholder.end(), [](char letter) {
    return (letter >= '0' && letter <= '9') || (letter >= 'a' && letter <= 'z') || (letter >= 'A' && letter <= 'Z');
  });
}

}  // namespace

StagedFile::StagedFile(std::string target) : target_(std::move(target)) {
  std::vector<char> name(target_.begin(), target_.end());
  for (const char letter : kPrivateSuffix) {
    name.push_back(letter);
  }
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

void StagedFile::Restart() {
  if (ftruncate(descriptor_.Get(), 0) != 0 || lseek(descriptor_.Get(), 0, SEEK_SET) != 0) {
    ThrowSystemError(errno, "Cannot write '" + target_ + "'");
  }
}

void StagedFile::Commit() {
  if (close(descriptor_.Release()) != 0) {
    ThrowSystemError(errno, "Cannot write '" + target_ + "'");
  }
  if (std::rename(privatePath_.c_str(), target_.c_str()) != 0) {
    ThrowSystemError(errno, "Cannot replace '" + target_ + "'");
  }
  committed_ = true;
}

void StagedFile::RemoveLeftovers(const std::string& target) {
  const std::size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
  const std::string targetName = slash == std::string::npos ? target : target.substr(slash + 1);
  const UniqueFd descriptor(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!descriptor.IsValid()) {
    return;
  }
  std::vector<std::string> names;
  try {
    names = FolderNames(descriptor.Get(), folder);
  } catch (const std::system_error&) {
    return;
  }
  const uid_t user = geteuid();
  for (const std::string& name : names) {
    struct stat status {};
    if (IsPrivateNameOf(name, targetName) &&
        fstatat(descriptor.Get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(status.st_mode) &&
        status.st_uid == user) {
      unlinkat(descriptor.Get(), name.c_str(), 0);
    }
  }
}

}  // namespace Vantrell
