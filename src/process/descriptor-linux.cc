#include "process/descriptor.h"

#include <fcntl.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace Vantrell {

namespace {

// A descriptor below 3 (possible when this process runs with a standard stream closed) moves up.
UniqueFd AboveStandardStreams(UniqueFd descriptor) {
  if (descriptor.Get() > STDERR_FILENO) {
    return descriptor;
  }
  UniqueFd moved(::fcntl(descriptor.Get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
  if (!moved.IsValid()) {
    throw std::system_error(errno, std::generic_category(), "fcntl(F_DUPFD_CLOEXEC)");
  }
  return moved;
}

}  // namespace

Pipe CreatePipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    throw std::system_error(errno, std::generic_category(), "pipe2");
  }
  UniqueFd readEnd(ends[0]);
  UniqueFd writeEnd(ends[1]);
  return Pipe{AboveStandardStreams(std::move(readEnd)), AboveStandardStreams(std::move(writeEnd))};
}

int CloseOtherDescriptorsInChild(posix_spawn_file_actions_t* actions, short&) {
  return ::posix_spawn_file_actions_addclosefrom_np(actions, STDERR_FILENO + 1);
}

}  // namespace Vantrell
