#pragma once

// Who is logged in at the Mac's console: the owner of the console device, which the login
// window hands to the user who logs in and takes back (to root) when they log out.

#include <optional>
#include <string>

namespace Vantrell {

// The account name of the device's owner; absent when the owner is root, when the device cannot
// be examined or when no account has the owner's user id.
std::optional<std::string> ConsoleUserName(const std::string& consoleDevice);

}  // namespace Vantrell
