#include "system/console_user.h"

#include <sys/stat.h>

namespace Vantrell {

std::optional<Account> ConsoleDeviceOwner(const std::string& consoleDevice) {
  struct stat status {};
  if (::stat(consoleDevice.c_str(), &status) != 0) {
    return std::nullopt;
  }
  return LoginAccount(AccountWithId(status.st_uid));
}

}  // namespace Vantrell
