#pragma once

// Whose RustDesk settings a run writes.
//
// USER names the account, as a rule; the account and its home folder come from the account
// database. A run as another user than root with USER unset or empty writes the settings of the
// account it runs as. A run as root with USER unset, empty or "root" (a device manager's agent,
// sudo) writes the settings of the user logged in at the console (system/console_user.h); failing
// that, of SUDO_USER when it names an account that someone logs in as (IsLoginAccount); failing
// both, nobody is logged in and only root's own settings are written. So it is, too, for a run as
// root whose USER names an account that nobody logs in as (_mbsetupuser, a daemon); the console is
// not asked then. A name chosen from USER, SUDO_USER or the console must be a plain account name:
// one holding "/" or being "." or ".." is refused.

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>

#include "system/accounts.h"

namespace Vantrell {

// Where the choice looks accounts up; the real database and /dev/console unless a test says
// otherwise.
struct AccountLookups {
  std::function<std::optional<Account>(const std::string&)> named;
  std::function<std::optional<Account>(uid_t)> withId;
  // The account logged in at the console, absent when nobody is.
  std::function<std::optional<Account>()> atConsole;
};

AccountLookups SystemAccountLookups();

enum class SettingsUserSource { User, EffectiveUser, Console, SudoUser, Nobody };

struct SettingsUser {
  // Absent only when nobody is logged in (a run as root).
  std::optional<Account> account;
  SettingsUserSource source = SettingsUserSource::User;
};

struct UserEnvironment {
  uid_t effectiveUid = 0;
  std::optional<std::string> user;
  std::optional<std::string> sudoUser;
};

// Throws a Failure for a name that is not an account name ("USER 'a/b' is not an account name",
// the source named), for a USER that names no account ("USER 'carol' names no account") and for a
// run whose own user id has no account.
SettingsUser ChooseSettingsUser(const UserEnvironment& environment, const AccountLookups& accounts);

// The one Information entry of a run that writes another user's settings than USER names, with
// the hole {User}, or that writes root's alone; empty when USER is used.
std::string SettingsUserChoiceMessage(const SettingsUser& user, const std::optional<std::string>& environmentUser);

}  // namespace Vantrell
