#pragma once

// Where RustDesk is installed, all in the applications folder: what the installer puts in place,
// what RustDesk's service runs, and the lock file that runs take turns on (install/run_lock.h).

#include <string>
#include <string_view>

namespace Vantrell {

inline constexpr std::string_view kBundleName = "RustDesk.app";

struct InstallationPaths {
  explicit InstallationPaths(const std::string& applicationsFolder);

  std::string bundle;
  // The installed executable, which the probe asks and launchd runs, and the bundle's Info.plist.
  std::string executable;
  std::string infoPlist;
  // Its name lies outside the staging folders' prefix, so that no clean-up ever removes it.
  std::string lockFile;
};

}  // namespace Vantrell
