#include "config/rustdesk_config_manager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <system_error>
#include <utility>

#include "base/failure.h"
#include "base/unique_fd.h"
#include "build_settings.h"
#include "config/client_config_file.h"
#include "config/executable_path.h"
#include "config/settings_file.h"

namespace Vantrell {

namespace {

[[noreturn]] void ThrowSystemError(int error, const std::string& what) {
  throw std::system_error(error, std::generic_category(), what);
}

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
    throw Failure("Vantrell.IOException", "Could not read " + path.string() + ": not a regular file");
  }
  std::string bytes;
  bytes.reserve(static_cast<size_t>(status.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t count = ::read(file.Get(), buffer, sizeof buffer);
    if (count < 0) {
      if (errno == EINTR) {
        continue;
      }
      ThrowSystemError(errno, "Could not read " + path.string());
    }
    if (count == 0) {
      return bytes;
    }
    bytes.append(buffer, static_cast<size_t>(count));
  }
}

void WriteWholeFile(const std::string& path, std::string_view text) {
  // A symbolic link in the file's place is refused rather than followed: the folder may belong to
  // another user than the one running the tool.
  UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK,
                         0644));
  if (file.Get() < 0) {
    if (errno == ELOOP) {
      ThrowSystemError(errno, "Could not write " + path + ", a symbolic link that is not followed");
    }
    ThrowSystemError(errno, "Could not write " + path);
  }
  struct stat status {};
  if (::fstat(file.Get(), &status) != 0) {
    ThrowSystemError(errno, "Could not write " + path);
  }
  if (!S_ISREG(status.st_mode)) {
    throw Failure("Vantrell.IOException", "Could not write " + path + ": not a regular file");
  }
  while (!text.empty()) {
    const ssize_t written = ::write(file.Get(), text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      ThrowSystemError(errno, "Could not write " + path);
    }
    text.remove_prefix(static_cast<size_t>(written));
  }
  // Closing can report a write that did not reach the disk.
  if (::close(file.Release()) != 0) {
    ThrowSystemError(errno, "Could not write " + path);
  }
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

RustDeskConfig RustDeskConfigManager::GetConfig() const {
  enum class Outcome { Defaults, Read, Null, Failed };
  Outcome outcome = Outcome::Defaults;
  std::optional<RustDeskConfig> read;
  std::exception_ptr failure;
  try {
    const std::filesystem::path folder =
        layout_.settingsFolder ? *layout_.settingsFolder : ExecutablePath().parent_path();
    if (const std::optional<std::string> bytes = ReadOptionalFile(folder / "config.json")) {
      const std::string text = DecodeSettingsBytes(*bytes);
      if (!text.empty()) {
        read = ReadSettingsText(text);
        outcome = read ? Outcome::Read : Outcome::Null;
      }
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
  const std::string path = ClientConfigPath(layout_.usersRoot, std::getenv("USER"));
  WriteWholeFile(path, ClientConfigText(config));
  logger_.LogInformation("Config file {File} updated!", {path});
}

}  // namespace Vantrell
