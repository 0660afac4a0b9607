#pragma once

// Puts the pinned RustDesk release (the image for the Mac's architecture) into /Applications unless
// a working copy is there. The probe and the download into a private folder of the run need no
// lock; the rest happens under the lock file, one run at a time: the clean-up of what killed runs
// left, a second look at the installed copy, the mount, the copy into a private staging folder and
// the swap. A run leaves nothing in /tmp, and a failure or a stop leaves the installed bundle whole.

#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "build_settings.h"
#include "config/settings_file.h"
#include "install/installation_paths.h"
#include "install/run_lock.h"
#include "install/rustdesk_release.h"
#include "install/verified_download.h"
#include "logging/logging.h"
#include "process/process_async_helper.h"
#include "system/lock_file.h"
#include "system/private_folder.h"

namespace Vantrell {

// What the installer may be pointed at. The defaults are its fixed values; only tests pass another
// layout, to run it against a temporary folder, stand-in tools and a local server.
struct InstallerLayout {
  struct Paths {
    // Holds the bundle and the lock file (InstallationPaths).
    std::string applicationsFolder = "/Applications";
    // Where each run makes its private folder.
    std::string temporaryFolder = "/tmp";
  } paths;
  // By absolute path: PATH may put folders that users can write first (sudo keeps the caller's).
  struct Tools {
    std::string hdiutil = "/usr/bin/hdiutil";
    std::string cp = "/bin/cp";
    std::string rm = "/bin/rm";
    std::string plistBuddy = "/usr/libexec/PlistBuddy";
  } tools;
  struct Limits {
    std::chrono::milliseconds probe{10000};
    // Running out of it counts as success: what is at the mount point is looked at then.
    std::chrono::milliseconds attach{10000};
    // Each copy, removal and detach.
    std::chrono::milliseconds tool{60000};
    // The whole download, every attempt included.
    std::chrono::milliseconds download{std::chrono::minutes(30)};
    // How long a run waits for another one to finish with /Applications (install/run_lock.h). The
    // download comes before the lock, so a locked installation takes at most about 470 s when one
    // killed run left a mount and a copy: the detach of that mount and its forced retry (60 s each),
    // the removal of the copy (60 s), the second look at the installed copy (10 s), the attach
    // (10 s), the copy, the removal of the old copy, the detach and its retry (60 s each), and up to
    // 3 s after each of those nine tools that is killed.
    std::chrono::milliseconds lock{kRunLockWaitLimit};
  } limits;
  struct Release {
    std::string base = std::string("https://") + BuildSettings::kReleaseHost + "/rustdesk/rustdesk/releases/download/";
    // One image per architecture, each with its digest.
    std::vector<RustDeskRelease> images{kRustDeskReleases.begin(), kRustDeskReleases.end()};
    // The Mac's architecture; empty: the one GetArchString reads from the hardware.
    std::string architecture;
  } release;
  struct Trust {
    // Certificate authorities to trust (PEM); empty: the system's.
    std::string caCertificateFile;
    // Whether the probe reads the version from Info.plist instead of running the installed
    // executable: always as root, where running a bundle that a user may own would run the user's
    // code as root.
    bool readVersionFromInfoPlist = geteuid() == 0;
  } trust;
};

// What the installation step did; the run's exit status tells a fleet's device manager.
enum class InstallationOutcome { Installed, Skipped, Failed };

class RustDeskInstallationManager {
 public:
  RustDeskInstallationManager(Logger logger, ProcessAsyncHelper& processRunner, InstallerLayout layout = {});

  // The policy: the probe, then, unless a copy is installed and forceInstall is false,
  // DownloadAndInstallRustDeskDmg. A probe that cannot start the installed program throws.
  InstallationOutcome DownloadAndInstallRustDeskIfNotInstalled(bool forceInstall);
  // True when the installed copy's version begins with "1.": PlistBuddy's output for
  // CFBundleShortVersionString as root, else the installed executable's for "--version".
  bool IsRustDeskInstalled();
  // Downloads the image, then holds the lock on the applications folder to the end: the clean-up
  // of what killed runs left, the second look (without forceInstall a copy installed meanwhile is
  // kept: Skipped) and the installation. A failure is logged under the installer's one Error
  // message (Failed), a stop goes on to the caller after the clean-ups, and so does a probe in the
  // second look that cannot start the installed program.
  InstallationOutcome DownloadAndInstallRustDeskDmg(bool forceInstall);
  // Throws a VantrellException for an architecture without a release.
  std::string GetDownloadUrl() const;
  // "aarch64" on Apple silicon, "x86_64" on an Intel Mac, else the machine's own name.
  static std::string GetArchString();
  // Installs this release in place of the built-in one: its version names the address, the image
  // and the messages, and each architecture's image must have its digest.
  void UseRelease(const ReleaseSetting& release);
  // Makes an installation that would happen fail instead, with this reason in its one Error: a run
  // that is not root's must not replace a bundle that launchd runs as root.
  void ForbidInstallation(std::string reason) { forbidden_ = std::move(reason); }
  // Where RustDesk is installed: a RustDesk that runs has its executable inside it.
  const std::string& InstalledBundle() const { return paths_.bundle; }

 private:
  // Runs step, logging any failure under the installer's one Error message; false after a failure.
  bool Guarded(const std::function<void()>& step);
  LockFile LockApplicationsFolder();
  void ClearLeftoverPrivateFolders();
  void FinishInterruptedInstallation();
  const RustDeskRelease& Release() const;
  std::string_view Version() const;
  PrivateFolder MakeWorkFolder() const;
  // Downloads and verifies the image into the private folder; returns its path there.
  std::string DownloadImage(const PrivateFolder& work);
  // Mount, copy, swap; the image is detached on the way out, and the private folder kept when a
  // volume stays mounted in it.
  void InstallImage(PrivateFolder& work, const std::string& imageFile);
  // Attaches the image at the mount point and checks that its bundle is there.
  void MountImage(const std::string& imageFile, const std::string& mountPoint);
  // Copies the image's bundle into the staging folder, gives it the bundle's mode and its completed
  // name.
  void CopyToStaging(const std::string& bundleInImage, PrivateFolder& staging);
  // Puts the completed copy in place of the installed bundle in one step and removes the old copy.
  void SwapIntoPlace(PrivateFolder& staging);
  // Runs a tool whose exit code must be 0; the failure names the tool by its bare name.
  void RunTool(const std::string& tool, const std::vector<std::string>& args, std::chrono::milliseconds timeout,
               bool timeoutCountsAsSuccess);
  // Detaches the volume at the mount point, once more with -force if that fails; false, after one
  // Warning, when both fail. After a stop each attempt has a short limit. Throws only the
  // StopFailure, when a stop ends it outside a StopShield.
  bool Detach(const std::string& mountPoint);
  // rm -rf of a leftover copy, whose failure is one Warning, not a failed installation. A stop
  // removes the copy in process instead and goes on to the caller.
  void RemoveLeftover(const std::string& path);
  // Removes a folder of this run in process; a failure is one Warning.
  void RemoveOwnFolder(const std::string& path);
  // Removes the folder unless it is kept or its name no longer leads to it.
  void RemoveUnlessKept(const PrivateFolder& folder);

  Logger logger_;
  ProcessAsyncHelper& processRunner_;
  InstallerLayout layout_;
  InstallationPaths paths_;
  VerifiedDownloader downloader_;
  // The release of the settings file, which layout_.release.images then points into.
  std::optional<ReleaseSetting> chosenRelease_;
  std::optional<std::string> forbidden_;
};

}  // namespace Vantrell
