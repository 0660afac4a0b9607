#include "config/settings_user.h"

#include "base/failure.h"

namespace Vantrell {

SettingsUser ChooseSettingsUser(const UserEnvironment& environment) {
  const std::optional<std::string>& user = environment.user;
  const bool userNamesNobodyElse = !user || user->empty() || *user == "root";
  if (!environment.runsAsRoot || !userNamesNobodyElse) {
    return {user, SettingsUserSource::User};
  }
  if (environment.consoleUser) {
    if (std::optional<std::string> console = environment.consoleUser(); console && !console->empty()) {
      return {std::move(console), SettingsUserSource::Console};
    }
  }
  const std::optional<std::string>& sudoUser = environment.sudoUser;
  if (sudoUser && !sudoUser->empty() && *sudoUser != "root") {
    return {sudoUser, SettingsUserSource::SudoUser};
  }
  return {user, SettingsUserSource::User};
}

void CheckAccountName(const SettingsUser& user) {
  if (!user.name) {
    return;
  }
  const std::string& name = *user.name;
  if (name.find('/') == std::string::npos && name != "." && name != "..") {
    return;
  }
  switch (user.source) {
    case SettingsUserSource::User:
      throw Failure(FailureType::kArgumentException, "USER '" + name + "' is not an account name");
    case SettingsUserSource::SudoUser:
      throw Failure(FailureType::kArgumentException, "SUDO_USER '" + name + "' is not an account name");
    case SettingsUserSource::Console:
      throw Failure(FailureType::kArgumentException, "The user at the console, '" + name + "', is not an account name");
  }
}

std::string SettingsUserChoiceMessage(const SettingsUser& user, const std::optional<std::string>& environmentUser) {
  if (user.source == SettingsUserSource::User) {
    return {};
  }
  std::string message = !environmentUser           ? "USER is not set"
                        : environmentUser->empty() ? "USER is empty"
                                                   : "USER is root";
  message += "; writing the settings of {User}, ";
  message += user.source == SettingsUserSource::Console ? "the user at the console" : "the user who ran sudo";
  return message;
}

}  // namespace Vantrell
