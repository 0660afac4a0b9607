#pragma once

// Decides which servers and key RustDesk uses, and writes them into its client configuration file.
//
// LoadSettings reads "config.json" in the executable's folder once (config/settings_file.h) and
// hands back the server settings, the release it names and what is wrong with the file. The release
// is for the installation that follows, so a "release" member that is not valid is logged at once,
// as a Warning. What concerns the server settings waits for GetConfig, after the installation: a
// file that is there but not trusted fails GetConfig with a Failure naming the reason (the defaults
// would point the Mac at another server); a trusted file that cannot be read or is not valid is
// logged as an Error ("Error reading optional config file", the failure attached), the literal null
// as a Warning, and both are answered with the defaults.
//
// WriteConfig writes RustDesk2.toml into the home folder of the account config/settings_user.h
// chooses (USER is read at the call), making missing folders below it and replacing the file as a
// whole (config/client_config_writer.h). A run as root first writes root's own copy, which
// RustDesk's service and its login-window copy read and which RustDesk copies over a user's
// settings: "<root's home>/Library/Preferences/com.carriez.RustDesk/RustDesk2.toml" (a new one
// with mode 0600). When nobody is logged in it writes root's copy alone and says so; when the
// account's home does not exist yet (it has never logged in), a run as root writes root's copy
// alone with a Warning, any other run fails. Each file written logs "Config file {File} updated!".
// Its failures reach the caller.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/unique_fd.h"

#include "config/rustdesk_config.h"
#include "config/settings_file.h"
#include "config/settings_user.h"
#include "logging/logging.h"

namespace Vantrell {

// Where the manager looks; the defaults are the real places, and only tests pass others.
struct ConfigLayout {
  // The folder holding "config.json"; absent: the running executable's folder.
  std::optional<std::filesystem::path> settingsFolder;
  // The folders above the settings folder are checked up to this one (itself not checked);
  // absent: up to "/".
  std::optional<std::filesystem::path> settingsCheckedBelow;
  AccountLookups accounts = SystemAccountLookups();
};

class RustDeskConfigManager {
 public:
  explicit RustDeskConfigManager(Logger logger, ConfigLayout layout = {});

  Settings LoadSettings() const;
  // The server settings of what LoadSettings read, its problems reported.
  RustDeskConfig GetConfig(const Settings& settings) const;
  void WriteConfig(const RustDeskConfig& config) const;

 private:
  Account RootAccount() const;
  static UniqueFd OpenExistingHome(const Account& account);
  void WriteFor(const Account& account, const UniqueFd& home, std::string_view text, mode_t newFileMode) const;

  Logger logger_;
  ConfigLayout layout_;
};

}  // namespace Vantrell
