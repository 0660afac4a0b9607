#include "system/remove_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace Vantrell {

namespace {

// Empties the open folder `descriptor` (which it takes over), on device `device`; the first errno.
int Empty(int descriptor, dev_t device) noexcept {
  DIR* folder = ::fdopendir(descriptor);
  if (folder == nullptr) {
    const int error = errno;
    ::close(descriptor);
    return error;
  }
  int firstError = 0;
  std::vector<std::string> names;
  try {
    while (const dirent* entry = ::readdir(folder)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") {
        names.push_back(name);
      }
    }
  } catch (...) {
    firstError = ENOMEM;
  }
  for (const std::string& name : names) {
    struct stat status {};
    if (::fstatat(descriptor, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT && firstError == 0) {
        firstError = errno;
      }
      continue;
    }
    if (S_ISDIR(status.st_mode)) {
      if (status.st_dev != device) {
        firstError = firstError == 0 ? EXDEV : firstError;
        continue;
      }
      const int inner = ::openat(descriptor, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (inner < 0) {
        firstError = firstError == 0 ? errno : firstError;
        continue;
      }
      const int error = Empty(inner, device);
      firstError = firstError == 0 ? error : firstError;
    }
    if (::unlinkat(descriptor, name.c_str(), S_ISDIR(status.st_mode) ? AT_REMOVEDIR : 0) != 0 && errno != ENOENT &&
        firstError == 0) {
      firstError = errno;
    }
  }
  ::closedir(folder);
  return firstError;
}

}  // namespace

int RemoveTree(const std::string& path) noexcept {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) {
    return errno == ENOENT ? 0 : errno;
  }
  if (S_ISDIR(status.st_mode)) {
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0) {
      return errno;
    }
    if (const int error = Empty(descriptor, status.st_dev); error != 0) {
      return error;
    }
    return ::rmdir(path.c_str()) == 0 || errno == ENOENT ? 0 : errno;
  }
  return ::unlink(path.c_str()) == 0 || errno == ENOENT ? 0 : errno;
}

}  // namespace Vantrell
