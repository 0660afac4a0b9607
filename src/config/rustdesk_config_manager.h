#pragma once

// Decides which servers and key RustDesk uses, and writes them into its client configuration file.
//
// GetRelease reads the settings file's "release" member, which names the RustDesk release to
// install in place of the built-in one (see config/settings_file.h).
//
// GetConfig answers the built-in defaults unless "config.json" sits in the executable's folder, in
// which case the file's record replaces them as a whole. It never fails: a file that cannot be read
// or is not valid is logged as an Error ("Error reading optional config file", the failure
// attached), the literal null as a Warning, and both are answered with the defaults.
//
// WriteConfig writes RustDesk2.toml for the user named by USER (read at the call; a run as root
// for nobody in particular writes the file of the user at the console, see config/settings_user.h),
// creating the file or emptying and rewriting it in place; it never creates the folder and never
// follows a link below the user's home folder (config/client_config_writer.h). A file that a run as
// root creates belongs to the owner of its folder. Its failures reach the caller; on success it
// logs "Config file {File} updated!".

#include <filesystem>
#include <optional>
#include <string>

#include "config/rustdesk_config.h"
#include "config/settings_file.h"
#include "logging/logging.h"

namespace Vantrell {

// Where the manager looks; the defaults are the real places, and only tests pass others.
struct ConfigLayout {
  // The folder holding "config.json"; absent: the running executable's folder.
  std::optional<std::filesystem::path> settingsFolder;
  // The folder holding the users' home folders.
  std::string usersRoot = "/Users";
  // The device whose owner is the user logged in at the console.
  std::string consoleDevice = "/dev/console";
};

// Host and RelayServer: the build's default server with ports 21116 and 21117; Key: the build's
// default key; API absent.
RustDeskConfig DefaultRustDeskConfig();

class RustDeskConfigManager {
 public:
  explicit RustDeskConfigManager(Logger logger, ConfigLayout layout = {});

  RustDeskConfig GetConfig() const;
  // The settings file's "release" member, when it has a valid one. One that is present but not
  // valid is one Warning naming the problem; a file that cannot be read or is not valid says
  // nothing here, GetConfig reports it.
  std::optional<ReleaseSetting> GetRelease() const;
  void WriteConfig(const RustDeskConfig& config) const;

 private:
  // The text of the settings file; nullopt when there is none. Throws what reading it throws.
  std::optional<std::string> ReadSettingsFileText() const;
  std::filesystem::path SettingsFilePath() const;

  Logger logger_;
  ConfigLayout layout_;
};

}  // namespace Vantrell
