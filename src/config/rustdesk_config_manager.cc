#include "config/rustdesk_config_manager.h"

#include <unistd.h>

#include <cstdlib>
#include <string_view>
#include <utility>

#include "base/failure.h"
#include "base/unique_fd.h"
#include "config/client_config_file.h"
#include "config/client_config_writer.h"
#include "system/stop_request.h"

namespace Vantrell {

namespace {

std::optional<std::string> EnvironmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

}  // namespace

RustDeskConfigManager::RustDeskConfigManager(Logger logger, ConfigLayout layout)
    : logger_(std::move(logger)), layout_(std::move(layout)) {}

Settings RustDeskConfigManager::LoadSettings() const {
  Settings settings = LoadSettingsFile(layout_.settingsFolder, layout_.settingsCheckedBelow);
  for (const SettingsProblem& problem : settings.problems) {
    if (problem.kind == SettingsProblem::Kind::Release) {
      logger_.LogWarning(problem.message);
    }
  }
  return settings;
}

RustDeskConfig RustDeskConfigManager::GetConfig(const Settings& settings) const {
  for (const SettingsProblem& problem : settings.problems) {
    switch (problem.kind) {
      case SettingsProblem::Kind::Untrusted:
        std::rethrow_exception(problem.failure);
      case SettingsProblem::Kind::Unreadable:
        logger_.LogError(problem.failure, problem.message);
        break;
      case SettingsProblem::Kind::Null:
        logger_.LogWarning(problem.message);
        break;
      case SettingsProblem::Kind::Release:
        // Logged by LoadSettings, before the installation it concerns.
        break;
    }
  }
  return settings.server;
}

void RustDeskConfigManager::WriteConfig(const RustDeskConfig& config) const {
  const uid_t effective = ::geteuid();
  const std::optional<std::string> environmentUser = EnvironmentValue("USER");
  const SettingsUser user = ChooseSettingsUser(
      UserEnvironment{.effectiveUid = effective, .user = environmentUser, .sudoUser = EnvironmentValue("SUDO_USER")},
      layout_.accounts);
  const std::string message = SettingsUserChoiceMessage(user, environmentUser);
  if (user.account && !message.empty()) {
    logger_.LogInformation(message, {user.account->name});
  }
  // The home is checked before anything is written: a home that belongs to someone else fails the
  // run with nothing written.
  UniqueFd userHome;
  if (user.account) {
    userHome = OpenHomeFolder(*user.account);
    if (!userHome.IsValid() && effective != 0) {
      throw Failure(FailureType::kIOException,
                    "The home folder " + user.account->home + " of " + user.account->name + " does not exist");
    }
  }
  const std::string text = ClientConfigText(config);
  // Root's copy first: RustDesk copies root's settings over the user's, so root's old ones must
  // never outlive the user's new ones.
  if (effective == 0) {
    const Account root = RootAccount();
    WriteFor(root, OpenExistingHome(root), text, 0600);
  }
  if (!user.account) {
    logger_.LogInformation(message);
    return;
  }
  if (!userHome.IsValid()) {
    logger_.LogWarning("The home folder {Home} of {User} does not exist yet; only root's settings were written",
                       {user.account->home, user.account->name});
    return;
  }
  // A stop during root's copy lets that write end, and the user's is not begun: root's settings are
  // then the newer ones, as the order above wants.
  ThrowIfStopped();
  WriteFor(*user.account, userHome, text, 0644);
}

Account RustDeskConfigManager::RootAccount() const {
  std::optional<Account> root = layout_.accounts.withId(0);
  if (!root) {
    throw Failure(FailureType::kIOException, "No account has the user id 0");
  }
  return *root;
}

UniqueFd RustDeskConfigManager::OpenExistingHome(const Account& account) {
  UniqueFd home = OpenHomeFolder(account);
  if (!home.IsValid()) {
    throw Failure(FailureType::kIOException,
                  "The home folder " + account.home + " of " + account.name + " does not exist");
  }
  return home;
}

void RustDeskConfigManager::WriteFor(const Account& account, const UniqueFd& home, std::string_view text,
                                     mode_t newFileMode) const {
  WriteClientConfigFile(
      ClientConfigTarget{
          .home = home.Get(),
          .homePath = account.home,
          .owner = {account.uid, account.gid},
          .newFileMode = newFileMode,
      },
      text);
  logger_.LogInformation("Config file {File} updated!", {ClientConfigPath(account.home)});
}

}  // namespace Vantrell
