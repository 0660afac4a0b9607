#include "system/file_replacement.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#include "base/failure.h"
#include "base/fd_io.h"
#include "base/folder_names.h"
#include "base/unique_fd.h"
#include "system/disk_sync.h"
#include "system/temporary_file.h"

namespace Vantrell {

namespace {

// What an interrupted earlier run may have left; another user's files of that name stay. A run that
// writes holds a lock on its temporary file from before the file has its name until it has renamed
// it (system/temporary_file.h), so another run at the same time never takes that for a leftover.
void RemoveStaleTemporaries(int folder, std::string_view prefix, std::span<const uid_t> owners) {
  std::vector<std::string> names;
  try {
    names = FolderNames(folder, ".");
  } catch (const std::system_error&) {
    return;
  }
  for (const std::string& name : names) {
    if (!name.starts_with(prefix)) {
      continue;
    }
    const UniqueFd stale(::openat(folder, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK));
    struct stat status {};
    if (stale.IsValid() && ::fstat(stale.Get(), &status) == 0 && S_ISREG(status.st_mode) &&
        std::find(owners.begin(), owners.end(), status.st_uid) != owners.end() &&
        ::flock(stale.Get(), LOCK_EX | LOCK_NB) == 0) {
      ::unlinkat(folder, name.c_str(), 0);
    }
  }
}

// The permission bits the new file gets: those of the file it replaces, or the new file's.
mode_t CheckReplaced(int folder, const std::string& name, const std::string& namePath,
                     const FileReplacement& replacement, const std::string& what) {
  struct stat status {};
  if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) {
      return replacement.newFileMode;
    }
    ThrowSystemError(errno, what);
  }
  if (replacement.replaced == ReplacedEntry::AnyGetsTheNewMode) {
    // A rename onto a folder would fail only after the new file was written.
    if (S_ISDIR(status.st_mode)) {
      throw Failure(FailureType::kIOException, what + ": " + namePath + " is a folder");
    }
    return replacement.newFileMode;
  }
  if (S_ISLNK(status.st_mode)) {
    throw Failure(FailureType::kIOException, what + ": " + namePath + " is a symbolic link, which is not followed");
  }
  if (!S_ISREG(status.st_mode)) {
    throw Failure(FailureType::kIOException, what + ": not a regular file");
  }
  if (status.st_nlink > 1) {
    throw Failure(FailureType::kIOException,
                  what + ": the file has " + std::to_string(status.st_nlink) + " hard links, so it is left as it is");
  }
  return status.st_mode & 0777;
}

void Fill(int file, std::string_view bytes, const FileReplacement& replacement, mode_t mode, const std::string& what) {
  if (const int error = WriteAll(file, bytes); error != 0) {
    ThrowSystemError(error, what);
  }
  if (::fchown(file, replacement.owner.uid, replacement.owner.gid) != 0 || ::fchmod(file, mode) != 0) {
    ThrowSystemError(errno, what);
  }
  if (const int error = SyncToDisk(file); error != 0) {
    ThrowSystemError(error, what);
  }
}

}  // namespace

void ReplaceFile(int folder, const std::string& folderPath, const std::string& name, std::string_view bytes,
                 const FileReplacement& replacement, const std::string& what) {
  RemoveStaleTemporaries(folder, replacement.temporaryPrefix, replacement.staleOwners);
  const mode_t mode = CheckReplaced(folder, name, PathBelow(folderPath, name), replacement, what);

  const TemporaryFile temporary = CreateLockedTemporary(folder, replacement.temporaryPrefix, what);
  try {
    Fill(temporary.descriptor.Get(), bytes, replacement, mode, what);
    bool renamed = false;
    const auto rename = [&] {
      if (::renameat(folder, temporary.name.c_str(), folder, name.c_str()) != 0) {
        ThrowSystemError(errno, what);
      }
      renamed = true;
    };
    replacement.aroundRename ? replacement.aroundRename(rename) : rename();
    if (!renamed) {
      throw Failure(FailureType::kInvalidOperationException, what + ": the new file was not put in place");
    }
  } catch (...) {
    ::unlinkat(folder, temporary.name.c_str(), 0);
    throw;
  }
  // The new name itself reaches the disk only with its folder.
  if (const int error = SyncToDisk(folder); error != 0) {
    ThrowSystemError(error, what);
  }
}

}  // namespace Vantrell
