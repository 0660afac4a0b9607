#include "system/plain_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "base/fd_io.h"
#include "base/unique_fd.h"

namespace Vantrell {

std::optional<PlainFile> ReadPlainFile(int folder, const std::string& name, std::size_t limit) {
  // Non-blocking, so that a FIFO planted at the name does not hold the open.
  const UniqueFd file(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat status {};
  if (!file.IsValid() || ::fstat(file.Get(), &status) != 0 || !S_ISREG(status.st_mode) ||
      static_cast<std::size_t>(status.st_size) > limit) {
    return std::nullopt;
  }
  PlainFile plain{.bytes = {},
                  .owner = status.st_uid,
                  .group = status.st_gid,
                  .mode = static_cast<mode_t>(status.st_mode & 07777),
                  .links = status.st_nlink};
  if (const ReadEnd end = ReadToEnd(file.Get(), plain.bytes, limit); end.error != 0 || end.tooLarge) {
    return std::nullopt;
  }
  return plain;
}

}  // namespace Vantrell
