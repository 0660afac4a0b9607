#include "system/path_exchange.h"

#include <stdio.h>

#include <cerrno>

#include "base/fd_io.h"

namespace Vantrell {

// renamex_np(2), macOS 10.12 and later: RENAME_SWAP exchanges the two paths atomically; a volume
// without VOL_CAP_INT_RENAME_SWAP answers ENOTSUP, and nothing is moved.
void ExchangePaths(const std::string& first, const std::string& second) {
  if (renamex_np(first.c_str(), second.c_str(), RENAME_SWAP) != 0) {
    ThrowSystemError(errno, "Cannot exchange '" + first + "' and '" + second + "'");
  }
}

}  // namespace Vantrell
