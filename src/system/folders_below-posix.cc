#include "system/folders_below.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "base/failure.h"
#include "base/fd_io.h"

namespace Vantrell {

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW;

// A folder this call made belongs to the caller and has the group of the folder above it (BSD's
// rule, and macOS's): both are set to the owner's.
void GiveFolder(int folder, FileOwner owner, mode_t mode, const std::string& what) {
  struct stat status {};
  if (::fstat(folder, &status) != 0) {
    ThrowSystemError(errno, what);
  }
  if ((status.st_uid != owner.uid || status.st_gid != owner.gid) && ::fchown(folder, owner.uid, owner.gid) != 0) {
    ThrowSystemError(errno, what);
  }
  if ((status.st_mode & 07777) != mode && ::fchmod(folder, mode) != 0) {
    ThrowSystemError(errno, what);
  }
}

}  // namespace

std::string PathBelow(const std::string& folder, std::string_view name) {
  std::string path = folder;
  if (path.empty() || path.back() != '/') {
    path += '/';
  }
  path += name;
  return path;
}

void ThrowNoFollowFailure(int error, int folder, const std::string& name, const std::string& namePath,
                          const std::string& what) {
  struct stat status {};
  if ((error == ELOOP || error == ENOTDIR) && ::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISLNK(status.st_mode)) {
    throw Failure(FailureType::kIOException, what + ": " + namePath + " is a symbolic link, which is not followed");
  }
  ThrowSystemError(error, what);
}

UniqueFd OpenOrMakeFolders(int base, const std::string& basePath, std::span<const FolderBelow> folders, FileOwner owner,
                           const std::string& what) {
  UniqueFd current(::fcntl(base, F_DUPFD_CLOEXEC, 0));
  if (!current.IsValid()) {
    ThrowSystemError(errno, what);
  }
  std::string currentPath = basePath;
  for (const FolderBelow& folder : folders) {
    const std::string name(folder.name);
    const std::string namePath = PathBelow(currentPath, name);
    UniqueFd inner(::openat(current.Get(), name.c_str(), kFolderFlags));
    if (!inner.IsValid() && errno == ENOENT) {
      // Private to the caller until it has its owner and mode: nobody else can slip anything in.
      const bool made = ::mkdirat(current.Get(), name.c_str(), 0700) == 0;
      if (!made && errno != EEXIST) {
        ThrowSystemError(errno, what);
      }
      inner.Reset(::openat(current.Get(), name.c_str(), kFolderFlags));
      if (inner.IsValid() && made) {
        GiveFolder(inner.Get(), owner, folder.mode, what);
      }
    }
    if (!inner.IsValid()) {
      ThrowNoFollowFailure(errno, current.Get(), name, namePath, what);
    }
    current = std::move(inner);
    currentPath = namePath;
  }
  return current;
}

UniqueFd OpenFoldersBelow(int base, std::span<const FolderBelow> folders) {
  UniqueFd current(::fcntl(base, F_DUPFD_CLOEXEC, 0));
  for (const FolderBelow& folder : folders) {
    if (!current.IsValid()) {
      break;
    }
    current.Reset(::openat(current.Get(), std::string(folder.name).c_str(), kFolderFlags));
  }
  return current;
}

}  // namespace Vantrell
