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

// The new file, or an invalid descriptor when something is already at the path.
UniqueFd Create(const std::string& path) {
  UniqueFd descriptor(open(path.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kLockMode));
  if (!descriptor.IsValid()) {
    if (errno == EEXIST) {
      return descriptor;
    }
    ThrowSystemError(errno, "Cannot create the lock file '" + path + "'");
  }
  struct stat folder {};
  const std::string parent = std::filesystem::path(path).parent_path().string();
  if (stat(parent.empty() ? "." : parent.c_str(), &folder) != 0) {
    ThrowSystemError(errno, "Cannot look at the folder of '" + path + "'");
  }
  // Linux gives a new file the creator's group; a Mac gives it the folder's. Both end alike.
  if (fchown(descriptor.Get(), static_cast<uid_t>(-1), folder.st_gid) != 0 ||
      fchmod(descriptor.Get(), kLockMode) != 0) {
    ThrowSystemError(errno, "Cannot set the owner and mode of the lock file '" + path + "'");
  }
  return descriptor;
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
  if ((status.st_mode & S_IRWXO) != 0) {
    if (status.st_uid != geteuid()) {
      Refuse(path, "its mode " + OctalMode(status.st_mode) + " lets every user open it");
    }
    if (fchmod(descriptor.Get(), kLockMode) != 0) {
      ThrowSystemError(errno, "Cannot set the mode of the lock file '" + path + "'");
    }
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
