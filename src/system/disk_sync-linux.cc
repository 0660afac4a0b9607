#include "system/disk_sync.h"

#include <unistd.h>

#include <cerrno>

namespace Vantrell {

int SyncToDisk(int descriptor) noexcept { return ::fsync(descriptor) == 0 ? 0 : errno; }

}  // namespace Vantrell
