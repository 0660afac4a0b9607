#include "system/temporary_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "base/fd_io.h"

namespace Vantrell {

TemporaryFile CreateLockedTemporary(int folder, std::string_view prefix, const std::string& what) {
  UniqueFd file(::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
  if (!file.IsValid()) {
    // A file system without unnamed files says EOPNOTSUPP; a kernel that predates them, EISDIR.
    if (errno == EOPNOTSUPP || errno == EISDIR) {
      return CreateThenLock(folder, prefix, what);
    }
    ThrowSystemError(errno, what);
  }
  // Nobody else can reach the file yet, so this fails only on a volume without locks.
  static_cast<void>(::flock(file.Get(), LOCK_EX | LOCK_NB));
  // linkat(AT_EMPTY_PATH) would need CAP_DAC_READ_SEARCH; the descriptor's /proc link does not.
  const std::string self = "/proc/self/fd/" + std::to_string(file.Get());
  for (int attempt = 1;; ++attempt) {
    std::string name = TemporaryName(prefix, what);
    if (::linkat(AT_FDCWD, self.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      return {std::move(file), std::move(name)};
    }
    // No /proc: the file is made the other way; a folder that is gone fails there as well.
    if (errno == ENOENT) {
      return CreateThenLock(folder, prefix, what);
    }
    if (errno != EEXIST || attempt == kTemporaryNameAttempts) {
      ThrowSystemError(errno, what);
    }
  }
}

}  // namespace Vantrell
