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
// Its failures reach the caller. A caller that must stop RustDesk before the files change chooses
// the targets first (ChooseTargets), so that a home that is not the account's fails before anything
// is stopped, and may hold the rename of root's copy (see WriteConfig).
//
// SettingsDiffer tells whether RustDesk runs with other settings than the given ones, as far as a
// run can know: RustDesk keeps them in memory and rewrites its files itself, so a file written
// while it ran may hold values it never took. A run as root therefore keeps a record, readable by
// root alone, of the settings last applied while RustDesk was not running ("<root's home>/Library/
// Preferences/vantrell-applied-settings": the digest of the compared members,
// config/client_config_members.h), and compares that and the files the targets' RustDesk reads,
// each read as TOML without following a link; a run of another user compares its own file. A
// record or file that is missing, not a plain file, larger than 1 MiB or no TOML counts as
// different.

#include <filesystem>
#include <functional>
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

// Whose settings a run writes and where, chosen once for the comparison and the write.
struct SettingsTargets {
  SettingsUser user;
  // USER as the run found it, for the choice's message.
  std::optional<std::string> environmentUser;
  // Open when the account's home exists.
  UniqueFd userHome;
  // Root's account and home, open, and the user at the console, in a run as root.
  std::optional<Account> root;
  UniqueFd rootHome;
  std::optional<Account> console;
};

// Around the rename of root's new copy into place: it gets the rename and must call it.
using RenameGuard = std::function<void(const std::function<void()>& rename)>;

class RustDeskConfigManager {
 public:
  explicit RustDeskConfigManager(Logger logger, ConfigLayout layout = {});

  Settings LoadSettings() const;
  // The server settings of what LoadSettings read, its problems reported.
  RustDeskConfig GetConfig(const Settings& settings) const;
  void WriteConfig(const RustDeskConfig& config) const;

  // The account chooser's choice, with the homes opened. Throws, with nothing written, for a choice
  // that fails (config/settings_user.h) and a home that is not the account's or is missing (root's,
  // or the user's in a run that is not root's).
  SettingsTargets ChooseTargets() const;
  bool SettingsDiffer(const RustDeskConfig& config, const SettingsTargets& targets) const;
  // Writes the targets' files as WriteConfig does; aroundRootRename, when given, holds the rename of
  // root's copy.
  void WriteConfig(const RustDeskConfig& config, const SettingsTargets& targets,
                   const RenameGuard& aroundRootRename) const;
  // Root's record of the settings applied while RustDesk was not running: written after such a
  // write, removed when a write happened while RustDesk may have run on. Root's runs only.
  void RecordAppliedSettings(const RustDeskConfig& config, const SettingsTargets& targets) const;
  void ForgetAppliedSettings(const SettingsTargets& targets) const;

 private:
  Account RootAccount() const;
  static UniqueFd OpenExistingHome(const Account& account);
  void WriteFor(const Account& account, const UniqueFd& home, std::string_view text, mode_t newFileMode,
                const RenameGuard& aroundRename = {}) const;

  Logger logger_;
  ConfigLayout layout_;
};

}  // namespace Vantrell
