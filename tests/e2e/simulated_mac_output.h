#pragma once

// What the end-to-end tests read from a run in the simulated Mac: the exit status, standard output
// with its timestamps and the random parts of the installer's folder names masked (so whole entries
// compare as texts), standard error and the time taken; and the entries and the client
// configuration file that many runs write.

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/expected_client_config.h"
#include "support/random_names.h"

namespace Vantrell::Testing {

struct RunResult {
  int status = -1;
  std::string output;  // standard output, timestamps and random names masked
  std::string errors;  // standard error
  std::chrono::duration<double> elapsed{};
};

// Replaces the "[yyyy-MM-dd HH:mm:ss] " that starts a line by "[T] ".
inline std::string MaskTimestamps(const std::string& text) {
  const std::string pattern = "[dddd-dd-dd dd:dd:dd] ";
  std::string masked;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    std::string line = text.substr(start, end - start);
    bool stamped = line.size() >= pattern.size();
    for (std::size_t i = 0; stamped && i < pattern.size(); ++i) {
      const char c = line[i];
      stamped = pattern[i] == 'd' ? (c >= '0' && c <= '9') : c == pattern[i];
    }
    masked += stamped ? "[T] " + line.substr(pattern.size()) : line;
    start = end;
  }
  return masked;
}

// Runs argv (argv[0] the program) to its end.
inline RunResult Spawn(const std::vector<std::string>& argv) {
  RunResult result;
  const auto started = std::chrono::steady_clock::now();
  const ChildResult child = RunChild(argv[0], {argv.begin() + 1, argv.end()});
  result.elapsed = std::chrono::steady_clock::now() - started;
  result.status = child.exitStatus.value_or(128 + child.signal);
  result.output = MaskRandomNames(MaskTimestamps(child.standardOutput));
  result.errors = child.standardError;
  return result;
}

// The entries that runs in the simulated Mac share, as whole expected texts: the installer's choice
// for the pinned release 1.2.7, the wait for another run's lock, and the client configuration file
// written for root and then for admin, the account of most runs.
inline const std::string kNotInstalled =
    "[T] info: Vantrell.RustDeskInstallationManager[0]\n"
    "      RustDesk not installed, downloading and installing version 1.2.7\n";
inline const std::string kInstallForced =
    "[T] info: Vantrell.RustDeskInstallationManager[0]\n"
    "      RustDesk is already installed - '--force-install' parameter is true, installing\n";
inline const std::string kInstallSkipped =
    "[T] info: Vantrell.RustDeskInstallationManager[0]\n"
    "      RustDesk is already installed - Skipping download and install\n";
inline const std::string kWaitingForTheLock =
    "[T] info: Vantrell.RustDeskInstallationManager[0]\n"
    "      Another run of Vantrell holds /Applications; waiting for it to finish, at most 600s\n";
inline const std::string kRootConfigUpdated =
    "[T] info: Vantrell.RustDeskConfigManager[0]\n"
    "      Config file /var/root/Library/Preferences/com.carriez.RustDesk/RustDesk2.toml updated!\n";
inline const std::string kConfigUpdatedForAdmin =
    "[T] info: Vantrell.RustDeskConfigManager[0]\n"
    "      Config file /var/root/Library/Preferences/com.carriez.RustDesk/RustDesk2.toml updated!\n"
    "[T] info: Vantrell.RustDeskConfigManager[0]\n"
    "      Config file /Users/admin/Library/Preferences/com.carriez.RustDesk/RustDesk2.toml updated!\n";

// The client configuration file for the built-in server settings.
inline const std::string kDefaultConfigFile = ExpectedClientConfig(
    "'rustdesk.example.com:21116'", "'Ga8sZl1IuN2nUx6IeMv7QjZh1NlVu6RvGr1TmCk1Qc4='", "'rustdesk.example.com:21117'");

// The Debug entries of an installation of the release's image for this architecture that goes
// through, in order: the download into the run's private folder, the attach inside it and the copy
// into the run's staging folder, from inside it; the detach (kDetach).
inline std::string InstallEntriesUpToTheCopy(const std::string& architecture = "aarch64") {
  const std::string image = "/tmp/vantrell-XXXXXX/rustdesk-1.2.7-" + architecture + ".dmg";
  return "[T] dbug: Vantrell.RustDeskInstallationManager[0]\n"
         "      Downloading https://github.com/rustdesk/rustdesk/releases/download/1.2.7/rustdesk-1.2.7-" +
         architecture + ".dmg to " + image +
         "\n"
         "[T] dbug: Vantrell.ProcessAsyncHelper[0]\n"
         "      Starting process (Timeout=60s) '/usr/bin/hdiutil attach, " +
         image +
         ", -mountpoint, /tmp/vantrell-XXXXXX/RustDesk, -nobrowse, -noautoopen, -readonly, -noverify, -verbose'\n"
         "[T] dbug: Vantrell.ProcessAsyncHelper[0]\n"
         "      Process '/usr/bin/hdiutil attach, " +
         image +
         ", -mountpoint, /tmp/vantrell-XXXXXX/RustDesk, -nobrowse, -noautoopen, -readonly, -noverify, -verbose' exited "
         "with "
         "code 0.\n"
         "      STDOUT='/dev/disk4          \tGUID_partition_scheme          \t\n"
         "      /dev/disk4s1        \tApple_HFS                      \t/tmp/vantrell-XXXXXX/RustDesk\n"
         "      '\n"
         "      STDERR=''\n"
         "[T] dbug: Vantrell.ProcessAsyncHelper[0]\n"
         "      Starting process (Timeout=60s) '/bin/cp -R, /tmp/vantrell-XXXXXX/RustDesk/RustDesk.app, RustDesk'\n"
         "[T] dbug: Vantrell.ProcessAsyncHelper[0]\n"
         "      Process '/bin/cp -R, /tmp/vantrell-XXXXXX/RustDesk/RustDesk.app, RustDesk' exited with code 0.\n"
         "      STDOUT=''\n"
         "      STDERR=''\n";
}
inline const std::string kDetach =
    "[T] dbug: Vantrell.ProcessAsyncHelper[0]\n"
    "      Starting process (Timeout=60s) '/usr/bin/hdiutil detach, /tmp/vantrell-XXXXXX/RustDesk'\n"
    "[T] dbug: Vantrell.ProcessAsyncHelper[0]\n"
    "      Process '/usr/bin/hdiutil detach, /tmp/vantrell-XXXXXX/RustDesk' exited with code 0.\n"
    "      STDOUT='\"disk4\" ejected.\n"
    "      '\n"
    "      STDERR=''\n";

// The simulated Mac's hdiutil.log after a run that attached the Apple silicon image and detached it.
inline const std::string kHdiutilCalls =
    "attach /tmp/vantrell-XXXXXX/rustdesk-1.2.7-aarch64.dmg -mountpoint /tmp/vantrell-XXXXXX/RustDesk -nobrowse "
    "-noautoopen -readonly -noverify -verbose\n"
    "detach /tmp/vantrell-XXXXXX/RustDesk\n";

#if VANTRELL_SIMULATED_MAC
// Runs `command` in the simulated Mac of the state folder with the simulated build of the tool,
// the Apple silicon test image and the preload that makes the machine a Mac, and its `options`.
inline RunResult RunInSimulatedMac(const std::string& state, const std::vector<std::string>& options,
                                   const std::vector<std::string>& command) {
  std::vector<std::string> argv = {std::string(VANTRELL_SOURCE_DIR) + "/scripts/simulated-mac",
                                   "--state",
                                   state,
                                   "--tool",
                                   VANTRELL_SIMULATED_BINARY_PATH,
                                   "--image",
                                   VANTRELL_TEST_IMAGE_PATH,
                                   "--preload",
                                   VANTRELL_DARWIN_UNAME_PATH};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.emplace_back("--");
  argv.insert(argv.end(), command.begin(), command.end());
  return Spawn(argv);
}

// Unpacks the test image's bundle into `applications`, a simulated Mac's /Applications, as a copy
// that was there before the run; false when tar fails.
inline bool UnpackTestBundle(const std::filesystem::path& applications) {
  std::filesystem::create_directories(applications);
  const std::string command =
      "tar -xf '" + std::string(VANTRELL_TEST_IMAGE_PATH) + "' -C '" + applications.string() + "'";
  return std::system(command.c_str()) == 0;
}
#endif

}  // namespace Vantrell::Testing
