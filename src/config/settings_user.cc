#include "config/settings_user.h"

#include "base/failure.h"
#include "system/console_user.h"

namespace Vantrell {

namespace {

constexpr const char* kConsoleDevice = "/dev/console";

// Throws for a name that would lead a path out of the folder it names an entry of.
void CheckAccountName(const std::string& name, SettingsUserSource source) {
  if (name.find('/') == std::string::npos && name != "." && name != "..") {
    return;
  }
  switch (source) {
    case SettingsUserSource::SudoUser:
      throw Failure(FailureType::kArgumentException, "SUDO_USER '" + name + "' is not an account name");
    case SettingsUserSource::Console:
      throw Failure(FailureType::kArgumentException, "The user at the console, '" + name + "', is not an account name");
    default:
      throw Failure(FailureType::kArgumentException, "USER '" + name + "' is not an account name");
  }
}

bool IsSet(const std::optional<std::string>& value) { return value && !value->empty(); }

}  // namespace

AccountLookups SystemAccountLookups() {
  return AccountLookups{
      .named = AccountNamed,
      .withId = AccountWithId,
      .atConsole = [] { return ConsoleUser(kConsoleDevice); },
  };
}

SettingsUser ChooseSettingsUser(const UserEnvironment& environment, const AccountLookups& accounts) {
  const std::optional<std::string>& user = environment.user;
  const bool runsAsRoot = environment.effectiveUid == 0;
  if (IsSet(user) && (!runsAsRoot || *user != "root")) {
    CheckAccountName(*user, SettingsUserSource::User);
    std::optional<Account> account = accounts.named(*user);
    if (!account) {
      throw Failure(FailureType::kArgumentException, "USER '" + *user + "' names no account");
    }
    // A device manager's agent may run with the USER of a system account (_mbsetupuser during Setup
    // Assistant): that is nobody logged in, as at the console.
    if (runsAsRoot && !IsLoginAccount(*account)) {
      return {std::nullopt, SettingsUserSource::Nobody};
    }
    return {std::move(account), SettingsUserSource::User};
  }
  if (!runsAsRoot) {
    std::optional<Account> account = accounts.withId(environment.effectiveUid);
    if (!account) {
      throw Failure(FailureType::kArgumentException,
                    "No account has the user id " + std::to_string(environment.effectiveUid) + " of this run");
    }
    return {std::move(account), SettingsUserSource::EffectiveUser};
  }
  if (std::optional<Account> console = accounts.atConsole()) {
    CheckAccountName(console->name, SettingsUserSource::Console);
    return {std::move(console), SettingsUserSource::Console};
  }
  if (const std::optional<std::string>& sudoUser = environment.sudoUser; IsSet(sudoUser) && *sudoUser != "root") {
    CheckAccountName(*sudoUser, SettingsUserSource::SudoUser);
    if (std::optional<Account> account = LoginAccount(accounts.named(*sudoUser))) {
      return {std::move(account), SettingsUserSource::SudoUser};
    }
  }
  return {std::nullopt, SettingsUserSource::Nobody};
}

std::string SettingsUserChoiceMessage(const SettingsUser& user, const std::optional<std::string>& environmentUser) {
  if (user.source == SettingsUserSource::User) {
    return {};
  }
  std::string message = !environmentUser             ? "USER is not set"
                        : environmentUser->empty()   ? "USER is empty"
                        : *environmentUser == "root" ? "USER is root"
                                                     : "USER is " + *environmentUser + ", a system account,";
  switch (user.source) {
    case SettingsUserSource::EffectiveUser:
      return message + "; writing the settings of {User}, the user this run runs as";
    case SettingsUserSource::Console:
      return message + "; writing the settings of {User}, the user at the console";
    case SettingsUserSource::SudoUser:
      return message + "; writing the settings of {User}, the user who ran sudo";
    default:
      return message + " and nobody is logged in; only root's settings were written";
  }
}

}  // namespace Vantrell
