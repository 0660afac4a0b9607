#include "system/path_exchange.h"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>

#include "base/fd_io.h"

namespace Vantrell {

void ExchangeEntries(int firstFolder, const std::string& firstName, int secondFolder, const std::string& secondName,
                     const std::string& description) {
  if (renameat2(firstFolder, firstName.c_str(), secondFolder, secondName.c_str(), RENAME_EXCHANGE) != 0) {
    ThrowSystemError(errno, "Cannot exchange " + description);
  }
}

void MoveEntryToFreeName(int fromFolder, const std::string& fromName, int toFolder, const std::string& toName,
                         const std::string& description) {
  if (renameat2(fromFolder, fromName.c_str(), toFolder, toName.c_str(), RENAME_NOREPLACE) != 0) {
    ThrowSystemError(errno, "Cannot move " + description);
  }
}

}  // namespace Vantrell
