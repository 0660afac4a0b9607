#include "process/child_watch.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "base/fd_io.h"

namespace Vantrell {

// A pidfd is close-on-exec and becomes readable when the process it refers to has ended.
UniqueFd WatchChildEnd(pid_t child) {
  const long descriptor = ::syscall(SYS_pidfd_open, child, 0);
  if (descriptor < 0) {
    ThrowSystemError(errno, "pidfd_open");
  }
  return UniqueFd(static_cast<int>(descriptor));
}

}  // namespace Vantrell
