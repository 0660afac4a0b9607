#include "system/file_system.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "base/fd_io.h"

namespace Vantrell {

bool IsFile(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 && !S_ISDIR(status.st_mode);
}

bool IsFolder(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool IsPresent(const std::string& path) {
  struct stat status {};
  return lstat(path.c_str(), &status) == 0;
}

std::optional<EntryStatus> EntryStatusAt(const std::string& path) {
  struct stat status {};
  if (lstat(path.c_str(), &status) != 0) {
    return std::nullopt;
  }
  return EntryStatus{status.st_uid, S_ISDIR(status.st_mode)};
}

mode_t PermissionsOf(const std::string& path) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) {
    ThrowSystemError(errno, "Cannot look at '" + path + "'");
  }
  return status.st_mode & 0777;
}

void Rename(const std::string& from, const std::string& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) {
    ThrowSystemError(errno, "Cannot rename '" + from + "' to '" + to + "'");
  }
}

void MakeFolder(const std::string& path, mode_t mode) {
  if (mkdir(path.c_str(), mode) != 0) {
    ThrowSystemError(errno, "Cannot create '" + path + "'");
  }
}

}  // namespace Vantrell
