#include "system/path_exchange.h"

#include <stdio.h>

#include <cerrno>

#include "base/fd_io.h"

namespace Vantrell {

// renameatx_np(2), macOS 10.12 and later: RENAME_SWAP exchanges the two entries atomically and
// RENAME_EXCL refuses an existing target (EEXIST); a volume without VOL_CAP_INT_RENAME_SWAP or
// VOL_CAP_INT_RENAME_EXCL answers ENOTSUP, and nothing is moved.
void ExchangeEntries(int firstFolder, const std::string& firstName, int secondFolder, const std::string& secondName,
                     const std::string& description) {
  if (renameatx_np(firstFolder, firstName.c_str(), secondFolder, secondName.c_str(), RENAME_SWAP) != 0) {
    ThrowSystemError(errno, "Cannot exchange " + description);
  }
}

void MoveEntryToFreeName(int fromFolder, const std::string& fromName, int toFolder, const std::string& toName,
                         const std::string& description) {
  if (renameatx_np(fromFolder, fromName.c_str(), toFolder, toName.c_str(), RENAME_EXCL) != 0) {
    ThrowSystemError(errno, "Cannot move " + description);
  }
}

}  // namespace Vantrell
