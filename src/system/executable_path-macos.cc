#include "system/executable_path.h"

#include <mach-o/dyld.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <system_error>

#include "base/fd_io.h"

namespace Vantrell {

std::filesystem::path ExecutablePath() {
  // dyld reports the path the program was started by, which may go through symbolic links.
  std::uint32_t size = 1024;
  std::string buffer(size, '\0');
  if (::_NSGetExecutablePath(buffer.data(), &size) != 0) {
    // size now holds the length the path needs, its terminating zero included.
    buffer.assign(size, '\0');
    if (::_NSGetExecutablePath(buffer.data(), &size) != 0) {
      ThrowSystemError(ENAMETOOLONG, "Could not get the executable path");
    }
  }
  buffer.resize(std::char_traits<char>::length(buffer.c_str()));
  const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(buffer.c_str(), nullptr), &std::free);
  if (!resolved) {
    ThrowSystemError(errno, "Could not resolve the executable path " + buffer);
  }
  return std::filesystem::path(resolved.get());
}

}  // namespace Vantrell
