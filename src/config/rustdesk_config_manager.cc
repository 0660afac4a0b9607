#include "config/rustdesk_config_manager.h"

#include <fcntl.h>
#include <sys/stat.h>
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
#include "config/client_config_writer.h"
#include "config/settings_file.h"
#include "config/settings_user.h"
#include "system/console_user.h"
#include "system/executable_path.h"

namespace Vantrell {

namespace {

// The file's bytes, or nullopt when there is no file (a folder does not count).
std::optional<std::string> ReadOptionalFile(const std::filesystem::path& path) {
  // Non-blocking, so that a FIFO in the file's place cannot hold the run up.
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (file.Get() < 0) {
    if (errno == ENOENT || errno == ENOTDIR) {
      return std::nullopt;
    }
    ThrowSystemError(errno, "Could not read " + path.string());
  }
  struct stat status {};
  if (::fstat(file.Get(), &status) != 0) {
    ThrowSystemError(errno, "Could not read " + path.string());
  }
  if (S_ISDIR(status.st_mode)) {
    return std::nullopt;
  }
  if (!S_ISREG(status.st_mode)) {
    throw Failure(FailureType::kIOException, "Could not read " + path.string() + ": not a regular file");
  }
  std::string bytes;
  bytes.reserve(static_cast<size_t>(status.st_size));
  if (const ReadEnd end = ReadToEnd(file.Get(), bytes); end.error != 0) {
    ThrowSystemError(end.error, "Could not read " + path.string());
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

std::filesystem::path RustDeskConfigManager::SettingsFilePath() const {
  const std::filesystem::path folder =
      layout_.settingsFolder ? *layout_.settingsFolder : ExecutablePath().parent_path();
  return folder / "config.json";
}

std::optional<std::string> RustDeskConfigManager::ReadSettingsFileText() const {
  const std::optional<std::string> bytes = ReadOptionalFile(SettingsFilePath());
  if (!bytes) {
    return std::nullopt;
  }
  return DecodeSettingsBytes(*bytes);
}

std::optional<ReleaseSetting> RustDeskConfigManager::GetRelease() const {
  ReleaseSettingRead read;
  try {
    const std::optional<std::string> text = ReadSettingsFileText();
    if (!text || text->empty() || !ReadSettingsText(*text)) {
      return std::nullopt;
    }
    read = ReadReleaseSetting(*text);
  } catch (...) {
    return std::nullopt;
  }
  if (!read.problem.empty()) {
    logger_.LogWarning("The \"release\" member of {File} is not valid, so the built-in release is installed: {Problem}",
                       {SettingsFilePath().string(), read.problem});
  }
  return read.release;
}

RustDeskConfig RustDeskConfigManager::GetConfig() const {
  enum class Outcome { Defaults, Read, Null, Failed };
  Outcome outcome = Outcome::Defaults;
  std::optional<RustDeskConfig> read;
  std::exception_ptr failure;
  try {
    if (const std::optional<std::string> text = ReadSettingsFileText(); text && !text->empty()) {
      read = ReadSettingsText(*text);
      outcome = read ? Outcome::Read : Outcome::Null;
    }
  } catch (...) {
    failure = std::current_exception();
    outcome = Outcome::Failed;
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
  const bool runsAsRoot = ::geteuid() == 0;
  const std::optional<std::string> environmentUser = EnvironmentValue("USER");
  const SettingsUser user = ChooseSettingsUser(UserEnvironment{
      .runsAsRoot = runsAsRoot,
      .user = environmentUser,
      .sudoUser = EnvironmentValue("SUDO_USER"),
      .consoleUser = [this] { return ConsoleUserName(layout_.consoleDevice); },
  });
  if (const std::string message = SettingsUserChoiceMessage(user, environmentUser); !message.empty()) {
    logger_.LogInformation(message, {*user.name});
  }
  CheckAccountName(user);
  const char* name = user.name ? user.name->c_str() : nullptr;
  const std::string path = ClientConfigPath(layout_.usersRoot, name);
  WriteClientConfigFile(ClientConfigHome(layout_.usersRoot, name), path, ClientConfigText(config),
                        runsAsRoot ? CreatedFileOwner::Folder : CreatedFileOwner::Process);
  logger_.LogInformation("Config file {File} updated!", {path});
}

}  // namespace Vantrell
