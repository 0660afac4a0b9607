#pragma once

// Who is logged in at the Mac's console. A Mac is asked through SystemConfiguration
// (SCDynamicStoreCopyConsoleUser, Apple's documented way); where that gives no name, and on Linux,
// the owner of the console device tells: the login window hands the device to the user who logs
// in and takes it back when they log out.

#include <optional>
#include <string>

#include "system/accounts.h"

namespace Vantrell {

// Whether a person logs in as the account. Nobody is logged in when the answer is the login window
// (root, or "loginwindow" as SystemConfiguration names it), Setup Assistant (_mbsetupuser) or any
// other system account: a user id below 500 (root, the daemons) or a name beginning with "_". The
// one rule for every account that may stand for the user at the console.
bool IsLoginAccount(const Account& account);

// The account when a person logs in as it, else absent.
std::optional<Account> LoginAccount(std::optional<Account> account);

// The account of the user at the console; absent when nobody is logged in, when no account has the
// name or user id the system gives, or when neither the system nor the device can be asked.
std::optional<Account> ConsoleUser(const std::string& consoleDevice);

// The same from the console device's owner alone.
std::optional<Account> ConsoleDeviceOwner(const std::string& consoleDevice);

}  // namespace Vantrell
