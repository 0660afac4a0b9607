#include "system/temporary_file.h"

#include <fcntl.h>
// getentropy: <sys/random.h> on macOS, and on Linux as well.
#include <sys/file.h>
#include <sys/random.h>

#include <cerrno>

#include "base/fd_io.h"

namespace Vantrell {

namespace {

constexpr size_t kRandomLetters = 12;

}  // namespace

std::string TemporaryName(std::string_view prefix, const std::string& what) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char bytes[kRandomLetters];
  if (::getentropy(bytes, sizeof bytes) != 0) {
    ThrowSystemError(errno, what);
  }
  std::string name(prefix);
  for (const unsigned char byte : bytes) {
    // 62 letters: 256 % 62 leaves a slight bias, of no weight for a name nobody can guess anyway.
    name += kLetters[byte % (sizeof kLetters - 1)];
  }
  return name;
}

TemporaryFile CreateThenLock(int folder, std::string_view prefix, const std::string& what) {
  for (int attempt = 1;; ++attempt) {
    std::string name = TemporaryName(prefix, what);
    UniqueFd file(
        ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600));
    if (file.IsValid()) {
      // A volume without locks only leaves leftovers for later runs to keep.
      static_cast<void>(::flock(file.Get(), LOCK_EX | LOCK_NB));
      return {std::move(file), std::move(name)};
    }
    if (errno != EEXIST || attempt == kTemporaryNameAttempts) {
      ThrowSystemError(errno, what);
    }
  }
}

}  // namespace Vantrell
