#include "config/rustdesk_config_manager.h"

#include <unistd.h>

#include <cstdlib>
#include <string_view>
#include <utility>

#include "base/failure.h"
#include "base/fd_io.h"
#include "base/unique_fd.h"
#include "build_settings.h"
#include "config/client_config_file.h"
#include "config/client_config_writer.h"
#include "config/settings_file.h"
#include "system/executable_path.h"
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
