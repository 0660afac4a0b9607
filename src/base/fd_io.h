#pragma once
// Reading and writing whole texts through POSIX file descriptors, retrying after signals, and the
// one way an errno becomes a failure.
#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

namespace Vantrell {

// Writes every byte, retrying after signals. 0 when all were written, else the errno of the write
// that failed.
int WriteAll(int descriptor, std::string_view bytes) noexcept;

// How ReadToEnd stopped: error 0 and not tooLarge at the end of the file.
struct ReadEnd {
  int error = 0;
  bool tooLarge = false;
};

// Appends what is left to read to `bytes`, retrying after signals. Stops with tooLarge once more
// than `limit` bytes have been read.
ReadEnd ReadToEnd(int descriptor, std::string& bytes, std::size_t limit = std::numeric_limits<std::size_t>::max());

// Throws std::system_error with the system's message for the errno.
[[noreturn]] void ThrowSystemError(int error, const std::string& what);

}  // namespace Vantrell
