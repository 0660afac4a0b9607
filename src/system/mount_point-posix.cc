#include "system/mount_point.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "base/fd_io.h"

namespace Vantrell {

std::optional<std::uint64_t> DeviceAt(const std::string& path) {
  struct stat status {};
  if (lstat(path.c_str(), &status) != 0) {
    if (errno == ENOENT) {
      return std::nullopt;
    }
    ThrowSystemError(errno, "Cannot look at '" + path + "'");
  }
  return static_cast<std::uint64_t>(status.st_dev);
}

bool IsMountPoint(const std::string& path) {
  const std::optional<std::uint64_t> device = DeviceAt(path);
  return device && device != DeviceAt(std::filesystem::path(path).parent_path().string());
}

}  // namespace Vantrell
