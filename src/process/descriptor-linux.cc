/*
 * Creates pipes for child processes and sets up the closing of inherited descriptors in a child.
 */
#include "process/descriptor.h"

#include <fcntl.h>

#include <cerrno>
#include <utility>

#include "base/fd_io.h"

namespace Vantrell {

namespace {

// A descriptor below 3 (possible when this process runs with a standard stream closed) moves up.
UniqueFd AboveStandardStreams(UniqueFd descriptor) {
  if (descriptor.Get() > STDERR_FILENO) {
    return descriptor;
  }
  // Takes the lowest free number from 3 up; the old descriptor is closed when the parameter is
  // destroyed.
  UniqueFd moved(::fcntl(descriptor.Get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
  if (!moved.IsValid()) {
    ThrowSystemError(errno, "fcntl(F_DUPFD_CLOEXEC)");
  }
  return moved;
}

}  // namespace

Pipe CreatePipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    ThrowSystemError(errno, "pipe2");
  }
  // Both ends are owned before either is moved up, so a throw there closes both.
  UniqueFd readEnd(ends[0]);
  UniqueFd writeEnd(ends[1]);
  return Pipe{AboveStandardStreams(std::move(readEnd)), AboveStandardStreams(std::move(writeEnd))};
}

int CloseOtherDescriptorsInChild(posix_spawn_file_actions_t* actions, short&) {
  return ::posix_spawn_file_actions_addclosefrom_np(actions, STDERR_FILENO + 1);
}

}  // namespace Vantrell
