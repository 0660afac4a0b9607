#include "system/temporary_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/fd_io.h"

namespace Vantrell {

namespace {

// The kernel creates the file and then takes the lock: a volume without locks (ENOTSUP, or ENOLCK
// from a network volume whose lock service does not answer) fails the open with the file made.
bool VolumeHasNoLocks(int error) { return error == ENOTSUP || error == EOPNOTSUPP || error == ENOLCK; }

}  // namespace

TemporaryFile CreateLockedTemporary(int folder, std::string_view prefix, const std::string& what) {
  for (int attempt = 1;; ++attempt) {
    std::string name = TemporaryName(prefix, what);
    // O_NONBLOCK: between the file's creation and its lock inside this open, another run's
    // clean-up may just have locked it as a leftover; it removes it then, and another name is taken.
    UniqueFd file(::openat(folder, name.c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_EXLOCK | O_NONBLOCK,
                           0600));
    if (file.IsValid()) {
      return {std::move(file), std::move(name)};
    }
    const int error = errno;
    if (VolumeHasNoLocks(error)) {
      ::unlinkat(folder, name.c_str(), 0);
      return CreateThenLock(folder, prefix, what);
    }
    if ((error != EEXIST && error != EWOULDBLOCK) || attempt == kTemporaryNameAttempts) {
      ThrowSystemError(error, what);
    }
  }
}

}  // namespace Vantrell
