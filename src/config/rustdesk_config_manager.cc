#include "config/rustdesk_config_manager.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "base/failure.h"
#include "base/fd_io.h"
#include "base/unique_fd.h"
#include "config/client_config_file.h"
#include "config/client_config_members.h"
#include "config/client_config_writer.h"
#include "system/file_replacement.h"
#include "system/folders_below.h"
#include "system/plain_file.h"
#include "system/stop_request.h"

namespace Vantrell {

namespace {

// Root's record of the settings last applied while RustDesk was not running, in root's preferences.
constexpr FolderBelow kRecordFolders[] = {{"Library", 0700}, {"Preferences", 0700}};
constexpr std::string_view kRecordName = "vantrell-applied-settings";
constexpr std::string_view kRecordTemporaryPrefix = ".vantrell-applied-settings.";
// RustDesk2.toml holds a few hundred bytes; a larger file is no settings file of RustDesk's.
constexpr std::size_t kSettingsSizeLimit = std::size_t{1} << 20;

std::string RecordPath(const std::string& rootHome) {
  std::string path = rootHome;
  for (const FolderBelow& folder : kRecordFolders) {
    path = PathBelow(path, folder.name);
  }
  return PathBelow(path, kRecordName);
}

// A record that another account could have written or read counts as none.
bool HoldsRecord(int rootHome, const std::string& digest) {
  const UniqueFd folder = OpenFoldersBelow(rootHome, kRecordFolders);
  const std::optional<PlainFile> record =
      folder.IsValid() ? ReadPlainFile(folder.Get(), std::string(kRecordName), 4096) : std::nullopt;
  return record && record->owner == 0 && (record->mode & 077) == 0 && record->links == 1 &&
         record->bytes == digest + "\n";
}

bool FileHoldsMembers(int home, const OptionsMembers& wanted) {
  const UniqueFd folder = OpenFoldersBelow(home, kClientConfigFolders);
  const std::optional<PlainFile> file =
      folder.IsValid() ? ReadPlainFile(folder.Get(), std::string(kClientConfigFileName), kSettingsSizeLimit)
                       : std::nullopt;
  const std::optional<OptionsMembers> held = file ? ReadOptionsMembers(file->bytes) : std::nullopt;
  return held && HoldsMembers(*held, wanted);
}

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
  WriteConfig(config, ChooseTargets(), {});
}

SettingsTargets RustDeskConfigManager::ChooseTargets() const {
  const uid_t effective = ::geteuid();
  SettingsTargets targets{.user = {},
                          .environmentUser = EnvironmentValue("USER"),
                          .userHome = {},
                          .root = {},
                          .rootHome = {},
                          .console = {}};
  targets.user = ChooseSettingsUser(
      UserEnvironment{
          .effectiveUid = effective, .user = targets.environmentUser, .sudoUser = EnvironmentValue("SUDO_USER")},
      layout_.accounts);
  // The home is checked before anything is written: a home that belongs to someone else fails the
  // run with nothing written.
  if (targets.user.account) {
    targets.userHome = OpenHomeFolder(*targets.user.account);
    if (!targets.userHome.IsValid() && effective != 0) {
      throw Failure(FailureType::kIOException, "The home folder " + targets.user.account->home + " of " +
                                                   targets.user.account->name + " does not exist");
    }
  }
  if (effective == 0) {
    targets.root = RootAccount();
    targets.rootHome = OpenExistingHome(*targets.root);
    targets.console = layout_.accounts.atConsole();
  }
  return targets;
}

bool RustDeskConfigManager::SettingsDiffer(const RustDeskConfig& config, const SettingsTargets& targets) const {
  const std::optional<OptionsMembers> wanted = ReadOptionsMembers(ClientConfigText(config));
  if (!wanted) {
    return true;
  }
  if (targets.root && (!HoldsRecord(targets.rootHome.Get(), MembersDigest(*wanted)) ||
                       !FileHoldsMembers(targets.rootHome.Get(), *wanted))) {
    return true;
  }
  return targets.userHome.IsValid() && !FileHoldsMembers(targets.userHome.Get(), *wanted);
}

void RustDeskConfigManager::WriteConfig(const RustDeskConfig& config, const SettingsTargets& targets,
                                        const RenameGuard& aroundRootRename) const {
  const SettingsUser& user = targets.user;
  const std::string message = SettingsUserChoiceMessage(user, targets.environmentUser);
  if (user.account && !message.empty()) {
    logger_.LogInformation(message, {user.account->name});
  }
  const std::string text = ClientConfigText(config);
  // Root's copy first: RustDesk copies root's settings over the user's, so root's old ones must
  // never outlive the user's new ones.
  if (targets.root) {
    WriteFor(*targets.root, targets.rootHome, text, 0600, aroundRootRename);
  }
  if (!user.account) {
    logger_.LogInformation(message);
    return;
  }
  if (!targets.userHome.IsValid()) {
    logger_.LogWarning("The home folder {Home} of {User} does not exist yet; only root's settings were written",
                       {user.account->home, user.account->name});
    return;
  }
  // A stop during root's copy lets that write end, and the user's is not begun: root's settings are
  // then the newer ones, as the order above wants.
  ThrowIfStopped();
  WriteFor(*user.account, targets.userHome, text, 0644);
}

void RustDeskConfigManager::RecordAppliedSettings(const RustDeskConfig& config, const SettingsTargets& targets) const {
  const std::optional<OptionsMembers> wanted = ReadOptionsMembers(ClientConfigText(config));
  if (!targets.root || !wanted) {
    return;
  }
  const std::string what = "Could not write " + RecordPath(targets.root->home);
  const UniqueFd folder =
      OpenOrMakeFolders(targets.rootHome.Get(), targets.root->home, kRecordFolders, {0, targets.root->gid}, what);
  const uid_t staleOwners[] = {0};
  ReplaceFile(folder.Get(), PathBelow(PathBelow(targets.root->home, "Library"), "Preferences"),
              std::string(kRecordName), MembersDigest(*wanted) + "\n",
              FileReplacement{
                  .owner = {0, targets.root->gid},
                  .newFileMode = 0600,
                  .temporaryPrefix = kRecordTemporaryPrefix,
                  .staleOwners = staleOwners,
                  .replaced = ReplacedEntry::AnyGetsTheNewMode,
                  .aroundRename = {},
              },
              what);
}

void RustDeskConfigManager::ForgetAppliedSettings(const SettingsTargets& targets) const {
  if (!targets.root) {
    return;
  }
  const UniqueFd folder = OpenFoldersBelow(targets.rootHome.Get(), kRecordFolders);
  if (folder.IsValid() && ::unlinkat(folder.Get(), std::string(kRecordName).c_str(), 0) != 0 && errno != ENOENT) {
    ThrowSystemError(errno, "Could not remove " + RecordPath(targets.root->home));
  }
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
                                     mode_t newFileMode, const RenameGuard& aroundRename) const {
  WriteClientConfigFile(
      ClientConfigTarget{
          .home = home.Get(),
          .homePath = account.home,
          .owner = {account.uid, account.gid},
          .newFileMode = newFileMode,
          .aroundRename = aroundRename,
      },
      text);
  logger_.LogInformation("Config file {File} updated!", {ClientConfigPath(account.home)});
}

}  // namespace Vantrell
