/*
 * Lists a folder through a second descriptor, which closedir closes along with the stream.
 */
#include "base/folder_names.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/fd_io.h"

namespace Vantrell {

std::vector<std::string> FolderNames(int folder, const std::string& path) {
  // Opening "." gives a separate read position; a dup would share the caller's.
  const int listed = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* const entries = listed < 0 ? nullptr : fdopendir(listed);
  if (entries == nullptr) {
    // Saved first, because close may overwrite errno.
    const int error = errno;
    if (listed >= 0) {
      close(listed);
    }
    ThrowSystemError(error, "Cannot list '" + path + "'");
  }
  std::vector<std::string> names;
  while (const dirent* entry = readdir(entries)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") {
      names.push_back(name);
    }
  }
  closedir(entries);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace Vantrell
