#include "system/lock_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <utility>

#include "base/fd_io.h"
#include "base/vantrell_exception.h"

namespace Vantrell {
namespace {

constexpr mode_t kLockMode = 0640;

std::string OctalMode(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

[[noreturn]] void Refuse(const std::string& path, const std::string& reason) {
  throw VantrellException("The lock file " + path + " is refused: " + reason);
}

std::string FolderOf(const std::string& path) {
  const std::string parent = std::filesystem::path(path).parent_path().string();
  return parent.empty() ? "." : parent;
}

gid_t FolderGroup(const std::string& path) {
  struct stat folder {};
  if (stat(FolderOf(path).c_str(), &folder) != 0) {
    ThrowSystemError(errno, "Cannot look at the folder of '" + path + "'");
  }
  return folder.st_gid;
}

// Linux gives a new file the creator's group, a Mac the folder's: both end alike, and so does a
// run's own file that had another group or mode.
void GiveFolderGroupAndMode(int descriptor, gid_t group, const std::string& path) {
  if (fchown(descriptor, static_cast<uid_t>(-1), group) != 0 || fchmod(descriptor, kLockMode) != 0) {
    ThrowSystemError(errno, "Cannot set the owner and mode of the lock file '" + path + "'");
  }
}

// The new file, or an invalid descriptor when something is already at the path.
UniqueFd Create(const std::string& path) {
  UniqueFd descriptor(open(path.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kLockMode));
  if (!descriptor.IsValid()) {
    if (errno == EEXIST) {
      return descriptor;
    }
    ThrowSystemError(errno, "Cannot create the lock file '" + path + "'");
  }
  GiveFolderGroupAndMode(descriptor.Get(), FolderGroup(path), path);
  return descriptor;
}

// Why accounts other than the owner and the folder's group could open the file, or "" when none can.
std::string WhoElseMayOpen(const struct stat& status, gid_t folderGroup, const std::string& path) {
  if ((status.st_mode & S_IRWXO) != 0) {
    return "its mode " + OctalMode(status.st_mode) + " lets every user open it";
  }
  if (status.st_gid != folderGroup && (status.st_mode & (S_IRGRP | S_IWGRP)) != 0) {
    return "its group " + std::to_string(status.st_gid) + " is not the group " + std::to_string(folderGroup) + " of " +
           FolderOf(path) + ", and its mode " + OctalMode(status.st_mode) + " lets that group open it";
  }
  return {};
}

UniqueFd OpenExisting(const std::string& path) {
  // O_NONBLOCK: a FIFO planted at the name must not hold the run at its open.
  UniqueFd descriptor(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!descriptor.IsValid()) {
    if (errno == ELOOP) {
      Refuse(path, "it is a symbolic link");
    }
    if (errno == ENOENT) {
      return descriptor;
    }
    ThrowSystemError(errno, "Cannot open the lock file '" + path + "'");
  }
  struct stat status {};
  if (fstat(descriptor.Get(), &status) != 0) {
    ThrowSystemError(errno, "Cannot look at the lock file '" + path + "'");
  }
  if (!S_ISREG(status.st_mode)) {
    Refuse(path, "it is not a regular file");
  }
  // Another name of the same file may be anything, another account's file too: setting its mode
  // would change that file.
  if (status.st_nlink > 1) {
    Refuse(path, "it has " + std::to_string(status.st_nlink) + " hard links");
  }
  const gid_t folderGroup = FolderGroup(path);
  if (const std::string reason = WhoElseMayOpen(status, folderGroup, path); !reason.empty()) {
    if (status.st_uid != geteuid()) {
      Refuse(path, reason);
    }
    GiveFolderGroupAndMode(descriptor.Get(), folderGroup, path);
  }
  return descriptor;
}

}  // namespace

LockFile LockFile::Open(const std::string& path) {
  // A file removed between the two opens is made again; a third miss is no race but a fault.
  for (int attempt = 0; attempt < 3; ++attempt) {
    UniqueFd descriptor = Create(path);
    if (!descriptor.IsValid()) {
      descriptor = OpenExisting(path);
    }
    if (descriptor.IsValid()) {
      return LockFile(path, std::move(descriptor));
    }
  }
  ThrowSystemError(ENOENT, "Cannot open the lock file '" + path + "'");
}

bool LockFile::TryTake() { return TryLockExclusive(descriptor_.Get(), "the lock file '" + path_ + "'"); }

bool TryLockExclusive(int descriptor, const std::string& what) {
  int result = 0;
  do {
    result = flock(descriptor, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    if (errno == EWOULDBLOCK) {
      return false;
    }
    ThrowSystemError(errno, "Cannot lock " + what);
  }
  return true;
}

}  // namespace Vantrell
