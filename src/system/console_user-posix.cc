#include "system/console_user.h"

#include <sys/stat.h>

namespace Vantrell {

std::optional<Account> ConsoleUser(const std::string& consoleDevice) {
  struct stat status {};
  if (::stat(consoleDevice.c_str(), &status) != 0) {
    return std::nullopt;
  }
  std::optional<Account> owner = AccountWithId(status.st_uid);
  if (!owner || IsSystemAccount(*owner)) {
    return std::nullopt;
  }
  return owner;
}

}  // namespace Vantrell
