#pragma once

// Who is logged in at the Mac's console: the owner of the console device, which the login window
// hands to the user who logs in and takes back when they log out.

#include <optional>
#include <string>

#include "system/accounts.h"

namespace Vantrell {

// The account of the device's owner; absent when nobody is logged in: the owner is a system
// account (root at the login window, _mbsetupuser during Setup Assistant), no account has the
// owner's user id, or the device cannot be examined.
std::optional<Account> ConsoleUser(const std::string& consoleDevice);

}  // namespace Vantrell
