#include "system/executable_path.h"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/fd_io.h"

namespace Vantrell {

std::filesystem::path ExecutablePath() {
  // The kernel's link already has every symbolic link resolved.
  std::string buffer(256, '\0');
  for (;;) {
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) {
      ThrowSystemError(errno, "Could not read /proc/self/exe");
    }
    if (static_cast<size_t>(length) < buffer.size()) {
      buffer.resize(static_cast<size_t>(length));
      return buffer;
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace Vantrell
