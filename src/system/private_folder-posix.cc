#include "system/private_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <utility>

#include "base/fd_io.h"
#include "base/folder_names.h"
#include "system/file_system.h"
#include "system/lock_file.h"

namespace Vantrell {
namespace {

constexpr std::size_t kRandomLength = 6;

bool IsLetterOrDigit(char letter) {
  return (letter >= '0' && letter <= '9') || (letter >= 'a' && letter <= 'z') || (letter >= 'A' && letter <= 'Z');
}

// Removes the entry `name` of the open folder `parent` and, for a folder of the same device,
// everything in it. Links are removed as links.
void RemoveEntry(int parent, const std::string& name, const std::string& path, dev_t device) {
  struct stat status {};
  if (fstatat(parent, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) {
      return;
    }
    ThrowSystemError(errno, "Cannot remove '" + path + "'");
  }
  if (S_ISDIR(status.st_mode)) {
    if (status.st_dev != device) {
      ThrowSystemError(EBUSY, "Cannot remove '" + path + "', where another volume is mounted");
    }
    const UniqueFd folder(openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.IsValid()) {
      ThrowSystemError(errno, "Cannot remove '" + path + "'");
    }
    for (const std::string& inner : FolderNames(folder.Get(), path)) {
      RemoveEntry(folder.Get(), inner, path + "/" + inner, device);
    }
  }
  if (unlinkat(parent, name.c_str(), S_ISDIR(status.st_mode) ? AT_REMOVEDIR : 0) != 0 && errno != ENOENT) {
    ThrowSystemError(errno, "Cannot remove '" + path + "'");
  }
}

// Only a lock that another holder has counts; a folder that cannot be locked at all is no live one.
bool HeldByAnother(int folder) {
  try {
    return !TryLockExclusive(folder, "a folder");
  } catch (const std::system_error&) {
    return false;
  }
}

std::pair<std::string, std::string> FolderAndName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    return {".", path};
  }
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

}  // namespace

PrivateFolder PrivateFolder::Make(const std::string& pathTemplate) {
  std::string path = pathTemplate;
  if (mkdtemp(path.data()) == nullptr) {
    ThrowSystemError(errno, "Cannot create a private folder '" + pathTemplate + "'");
  }
  UniqueFd descriptor(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat status {};
  if (!descriptor.IsValid() || fstat(descriptor.Get(), &status) != 0) {
    const int error = errno;
    rmdir(path.c_str());
    ThrowSystemError(error, "Cannot open the private folder '" + path + "'");
  }
  // Nobody else knows the folder yet, so the lock is free. A volume that cannot lock folders only
  // loses the clean-up's hint: the folder then looks like a leftover to a run that cleans up while
  // this one lives, which the installer's lock file rules out.
  try {
    TryLockExclusive(descriptor.Get(), "'" + path + "'");
  } catch (const std::system_error&) {
  }
  return PrivateFolder(std::move(path), std::move(descriptor), status.st_dev, status.st_ino);
}

bool PrivateFolder::IsAt(const std::string& path) const {
  struct stat status {};
  return lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_dev == device_ &&
         status.st_ino == inode_;
}

void PrivateFolder::SetMode(mode_t mode) const {
  if (fchmod(descriptor_.Get(), mode) != 0) {
    ThrowSystemError(errno, "Cannot set the mode of '" + path_ + "'");
  }
}

void PrivateFolder::MoveTo(const std::string& to) {
  Rename(path_, to);
  path_ = to;
}

std::vector<std::string> LeftoverPrivateFolders(const std::string& folder, const std::string& prefix) {
  const UniqueFd parent(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent.IsValid()) {
    ThrowSystemError(errno, "Cannot list '" + folder + "'");
  }
  std::vector<std::string> leftovers;
  for (const std::string& name : FolderNames(parent.Get(), folder)) {
    if (name.size() != prefix.size() + kRandomLength || !name.starts_with(prefix) ||
        !std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(), IsLetterOrDigit)) {
      continue;
    }
    const UniqueFd candidate(openat(parent.Get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    if (candidate.IsValid() && fstat(candidate.Get(), &status) == 0 && status.st_uid == geteuid() &&
        !HeldByAnother(candidate.Get())) {
      leftovers.push_back(folder + "/" + name);
    }
  }
  return leftovers;
}

void RemoveTree(const std::string& path) {
  const auto [folder, name] = FolderAndName(path);
  const UniqueFd parent(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat status {};
  if (!parent.IsValid() || fstatat(parent.Get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) {
      return;
    }
    ThrowSystemError(errno, "Cannot remove '" + path + "'");
  }
  RemoveEntry(parent.Get(), name, path, status.st_dev);
}

}  // namespace Vantrell
