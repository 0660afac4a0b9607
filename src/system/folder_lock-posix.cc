#include "system/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "base/fd_io.h"

namespace Vantrell {

std::optional<FolderLock> FolderLock::TryTake(const std::string& folder) {
  UniqueFd descriptor(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!descriptor.IsValid()) {
    ThrowSystemError(errno, "Cannot open '" + folder + "' to lock it");
  }
  int result = 0;
  do {
    result = flock(descriptor.Get(), LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    if (errno == EWOULDBLOCK) {
      return std::nullopt;
    }
    ThrowSystemError(errno, "Cannot lock '" + folder + "'");
  }
  return FolderLock(std::move(descriptor));
}

}  // namespace Vantrell
