#include "system/path_exchange.h"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>

#include "base/fd_io.h"

namespace Vantrell {

void ExchangePaths(const std::string& first, const std::string& second) {
  if (renameat2(AT_FDCWD, first.c_str(), AT_FDCWD, second.c_str(), RENAME_EXCHANGE) != 0) {
    ThrowSystemError(errno, "Cannot exchange '" + first + "' and '" + second + "'");
  }
}

}  // namespace Vantrell
