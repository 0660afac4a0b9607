#include "system/disk_sync.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace Vantrell {

int SyncToDisk(int descriptor) noexcept {
  if (::fcntl(descriptor, F_FULLFSYNC) == 0) {
    return 0;
  }
  // A volume that cannot flush the drive's cache still takes an fsync, and a real fault fails that too.
  return ::fsync(descriptor) == 0 ? 0 : errno;
}

}  // namespace Vantrell
