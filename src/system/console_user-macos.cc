#include "system/console_user.h"

#include <sys/types.h>

#include "system/core_foundation.h"

// SystemConfiguration's answer to who is at the console, declared by its documented C signature.
extern "C" {
CFTypeRef SCDynamicStoreCopyConsoleUser(CFTypeRef store, uid_t* uid, gid_t* gid);
}

namespace Vantrell {

std::optional<Account> ConsoleUser(const std::string& consoleDevice) {
  uid_t uid = 0;
  gid_t gid = 0;
  const CFOwned name(SCDynamicStoreCopyConsoleUser(nullptr, &uid, &gid));
  const std::optional<std::string> text = CFStringText(name.Get());
  // No name: nobody is logged in, or configd did not answer; the device's owner then tells.
  if (!text || text->empty()) {
    return ConsoleDeviceOwner(consoleDevice);
  }
  return LoginAccount(AccountNamed(*text));
}

}  // namespace Vantrell
