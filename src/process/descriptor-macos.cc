#include "process/descriptor.h"

#include <fcntl.h>

#include <cerrno>
#include <utility>

#include "base/fd_io.h"

namespace Vantrell {

namespace {

// macOS has no pipe2, so the ends are marked close-on-exec right after creation. The system starts
// one child at a time, so no other spawn can slip in between.
UniqueFd CloseOnExec(UniqueFd descriptor) {
  if (descriptor.Get() <= STDERR_FILENO) {
    // Possible when this process runs with a standard stream closed: move it up.
    UniqueFd moved(::fcntl(descriptor.Get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
    if (!moved.IsValid()) {
      ThrowSystemError(errno, "fcntl(F_DUPFD_CLOEXEC)");
    }
    return moved;
  }
  if (::fcntl(descriptor.Get(), F_SETFD, FD_CLOEXEC) != 0) {
    ThrowSystemError(errno, "fcntl(F_SETFD)");
  }
  return descriptor;
}

}  // namespace

Pipe CreatePipe() {
  int ends[2];
  if (::pipe(ends) != 0) {
    ThrowSystemError(errno, "pipe");
  }
  UniqueFd readEnd(ends[0]);
  UniqueFd writeEnd(ends[1]);
  return Pipe{CloseOnExec(std::move(readEnd)), CloseOnExec(std::move(writeEnd))};
}

int CloseOtherDescriptorsInChild(posix_spawn_file_actions_t*, short& flags) {
  // Every descriptor the file actions do not name is closed in the child.
  flags = static_cast<short>(flags | POSIX_SPAWN_CLOEXEC_DEFAULT);
  return 0;
}

}  // namespace Vantrell
