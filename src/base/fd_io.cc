/*
 * Loops over read and write until the whole text is through, since one call may move only part of
 * it.
 */
#include "base/fd_io.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace Vantrell {

int WriteAll(int descriptor, std::string_view bytes) noexcept {
  while (!bytes.empty()) {
    const ssize_t written = ::write(descriptor, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return errno;
    }
    // A short write is no error: if 3 of 10 bytes went out, the loop goes on with the other 7.
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return 0;
}

ReadEnd ReadToEnd(int descriptor, std::string& bytes, std::size_t limit) {
  char buffer[65536];
  std::size_t read = 0;
  for (;;) {
    const ssize_t count = ::read(descriptor, buffer, sizeof buffer);
    if (count < 0) {
      if (errno == EINTR) {
        continue;
      }
      return ReadEnd{errno, false};
    }
    if (count == 0) {
      return ReadEnd{};
    }
    read += static_cast<size_t>(count);
    // Checked before appending, so the block that crosses the limit is dropped whole and at most
    // `limit` bytes are added.
    if (read > limit) {
      return ReadEnd{0, true};
    }
    bytes.append(buffer, static_cast<size_t>(count));
  }
}

void ThrowSystemError(int error, const std::string& what) {
  throw std::system_error(error, std::generic_category(), what);
}

}  // namespace Vantrell
