#include "system/console_user.h"

namespace Vantrell {

std::optional<Account> ConsoleUser(const std::string& consoleDevice) { return ConsoleDeviceOwner(consoleDevice); }

}  // namespace Vantrell
