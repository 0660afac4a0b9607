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
#include "build_settings.h"
#include "config/client_config_file.h"
#include "config/client_config_members.h"
#include "config/client_config_writer.h"
#include "config/settings_file.h"
#include "system/executable_path.h"
#include "system/file_replacement.h"
#include "system/folders_below.h"
#include "system/plain_file.h"
#include "system/stop_request.h"
#include "system/trusted_file.h"

namespace Vantrell {

namespace {

// The file's bytes when it is there and trusted, nullopt when there is none. A file that is there
// but not trusted is reported through `distrust`.
std::optional<std::string> ReadTrustedFile(const std::filesystem::path& folder, const std::string& name,
                                           const std::optional<std::filesystem::path>& checkedBelow,
                                           std::optional<std::string>& distrust) {
  const uid_t effective = ::geteuid();
  const uid_t rootOnly[] = {0};
  const uid_t rootOrUser[] = {0, effective};
  TrustedFile trusted =
      OpenTrustedFile(folder, name, effective == 0 ? std::span<const uid_t>(rootOnly) : rootOrUser, checkedBelow);
  if (trusted.distrust) {
    distrust = std::move(trusted.distrust);
    return std::nullopt;
  }
  if (!trusted.file.IsValid()) {
    return std::nullopt;
  }
  std::string bytes;
  if (const ReadEnd end = ReadToEnd(trusted.file.Get(), bytes); end.error != 0) {
    ThrowSystemError(end.error, "Could not read " + (folder / name).string());
  }
  return bytes;
}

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

RustDeskConfig DefaultRustDeskConfig() {
  const std::string server = BuildSettings::kDefaultServer;
  return RustDeskConfig{
      .Host = server + ":21116",
      .Key = std::string(BuildSettings::kDefaultKey),
      .RelayServer = server + ":21117",
      .API = std::nullopt,
  };
}

RustDeskConfigManager::RustDeskConfigManager(Logger logger, ConfigLayout layout)
    : logger_(std::move(logger)), layout_(std::move(layout)) {}

std::filesystem::path RustDeskConfigManager::SettingsFolder() const {
  return layout_.settingsFolder ? *layout_.settingsFolder : ExecutablePath().parent_path();
}

std::optional<std::string> RustDeskConfigManager::ReadSettingsFileText(const std::filesystem::path& folder,
                                                                       std::optional<std::string>& distrust) const {
  const std::optional<std::string> bytes =
      ReadTrustedFile(folder, "config.json", layout_.settingsCheckedBelow, distrust);
  if (!bytes) {
    return std::nullopt;
  }
  return DecodeSettingsBytes(*bytes);
}

std::optional<ReleaseSetting> RustDeskConfigManager::GetRelease() const {
  ReleaseSettingRead read;
  std::filesystem::path folder;
  try {
    folder = SettingsFolder();
    std::optional<std::string> distrust;
    const std::optional<std::string> text = ReadSettingsFileText(folder, distrust);
    if (!text || text->empty() || !ReadSettingsText(*text)) {
      return std::nullopt;
    }
    read = ReadReleaseSetting(*text);
  } catch (...) {
    return std::nullopt;
  }
  if (!read.problem.empty()) {
    logger_.LogWarning("The \"release\" member of {File} is not valid, so the built-in release is installed: {Problem}",
                       {(folder / "config.json").string(), read.problem});
  }
  return read.release;
}

RustDeskConfig RustDeskConfigManager::GetConfig() const {
  enum class Outcome { Defaults, Read, Null, Failed };
  Outcome outcome = Outcome::Defaults;
  std::optional<RustDeskConfig> read;
  std::exception_ptr failure;
  std::filesystem::path folder;
  std::optional<std::string> distrust;
  try {
    folder = SettingsFolder();
    if (const std::optional<std::string> text = ReadSettingsFileText(folder, distrust); text && !text->empty()) {
      read = ReadSettingsText(*text);
      outcome = read ? Outcome::Read : Outcome::Null;
    }
  } catch (...) {
    failure = std::current_exception();
    outcome = Outcome::Failed;
  }
  if (distrust) {
    throw Failure(FailureType::kIOException,
                  "The settings file " + (folder / "config.json").string() + " is not trusted: " + *distrust);
  }
  switch (outcome) {
    case Outcome::Read:
      return *read;
    case Outcome::Null:
      logger_.LogWarning("config file deserialized to null, using default config");
      break;
    case Outcome::Failed:
      logger_.LogError(failure, "Error reading optional config file");
      break;
    case Outcome::Defaults:
      break;
  }
  return DefaultRustDeskConfig();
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
