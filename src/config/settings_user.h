#pragma once

// Whose RustDesk settings a run writes, and whether that name may be put into a path.
//
// USER names the user, as a rule. A run as root with USER unset, empty or "root" (a device
// manager's agent, sudo) writes the settings of the user at the console instead, the owner of the
// console device, unless that is root (nobody logged in, or the login window); failing that, of
// SUDO_USER when it is set and is not root; failing both, USER stays as it is. Whatever name is
// chosen must be a plain account name: one holding "/" or being "." or ".." is refused.

#include <functional>
#include <optional>
#include <string>

namespace Vantrell {

enum class SettingsUserSource { User, Console, SudoUser };

struct SettingsUser {
  // Absent when USER is unset and nothing else was chosen.
  std::optional<std::string> name;
  SettingsUserSource source = SettingsUserSource::User;
};

struct UserEnvironment {
  bool runsAsRoot = false;
  std::optional<std::string> user;
  std::optional<std::string> sudoUser;
  // The account name of the console's owner when that is not root; asked only when needed.
  std::function<std::optional<std::string>()> consoleUser;
};

SettingsUser ChooseSettingsUser(const UserEnvironment& environment);

// Throws a Failure ("USER 'a/b' is not an account name", the source named) for a name that holds
// "/" or is "." or "..". An absent or empty name passes: it leaves the user out of the path.
void CheckAccountName(const SettingsUser& user);

// The one Information entry of a run that writes another user's settings than USER names, with
// the hole {User}; empty when USER is used.
std::string SettingsUserChoiceMessage(const SettingsUser& user, const std::optional<std::string>& environmentUser);

}  // namespace Vantrell
