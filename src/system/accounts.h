#pragma once

// The machine's account database (getpwnam_r, getpwuid_r) and the accounts' home folders.
//
// An account's home is the folder the database names (pw_dir), wherever it lies: "/Users/<name>"
// is only the usual place. The home is opened following links (a relocated home may be one) and
// must be a folder that belongs to the account; below it, callers follow nothing.

#include <sys/types.h>

#include <optional>
#include <string>

#include "base/unique_fd.h"

namespace Vantrell {

struct Account {
  std::string name;
  uid_t uid = 0;
  gid_t gid = 0;  // the primary group
  std::string home;
};

// Absent when no account has that name or id; a std::system_error when the database cannot be
// read.
std::optional<Account> AccountNamed(const std::string& name);
std::optional<Account> AccountWithId(uid_t uid);

// The account's home folder, open, or an invalid descriptor when it does not exist (an account that
// has never logged in has none yet). Throws a Failure naming the home when it is not a folder or
// belongs to someone else, a std::system_error when it cannot be opened.
UniqueFd OpenHomeFolder(const Account& account);

}  // namespace Vantrell
