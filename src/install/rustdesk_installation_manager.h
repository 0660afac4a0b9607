#pragma once

// Puts the pinned RustDesk release (the image for the Mac's architecture) into /Applications unless
// a working copy is there. The probe and the download come first and need no lock: the image goes
// into a private folder of the run in /tmp, and a second run does not wait out a slow download.
// Then one run at a time: the installer holds the lock file /Applications/.vantrell.lock until the
// installation has ended, first clears what killed runs left (their private folders in /tmp,
// detached when something is still mounted there, and their copies in /Applications) and looks at
// the installed copy again: one that counts as installed now, without the force flag, is kept and
// the download discarded. The probe asks the installed copy for its
// version: a run as root reads it from Info.plist with PlistBuddy and never runs anything of the
// bundle, which may belong to a user; other runs run the installed executable with "--version".
// The download (verified against the image's published SHA-256 digest before it takes the image's
// name in the private folder; see system/http_client.h for resuming) done, the image is attached at a
// mount point inside that folder, the bundle is copied into a private staging folder in
// /Applications that no other account can foresee or enter, swapped in whole and the old copy
// removed. Whatever ends the installation (a failure or a stop), the staging folder is removed, the
// image detached when this run mounted it, and the private folder removed, so a run leaves nothing
// in /tmp and a failure leaves the installed bundle as it was. The tools run by absolute path
// through the process runner, whatever PATH holds; every message goes through the installer's
// logger. A stop request (system/stop_request.h) ends the lock wait, the download and the tools
// with a StopFailure, which goes on to the caller unlogged after those clean-ups; the detach then
// has short limits, so the stop takes at most about 15 s. The installer makes its HTTP client when
// the first download needs it, so a client that cannot be set up (libcurl missing or too old) fails
// that download, not the whole run, and owns it from then on.

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "build_settings.h"
#include "config/settings_file.h"
#include "install/run_lock.h"
#include "install/rustdesk_release.h"
#include "logging/logging.h"
#include "process/process_async_helper.h"
#include "system/http_client.h"
#include "system/lock_file.h"
#include "system/private_folder.h"

namespace Vantrell {

// Where the installer works and how long it waits. The defaults are the installer's fixed values;
// only tests pass another layout, to run it against a temporary folder and a local server.
struct InstallerLayout {
  std::string applicationsFolder = "/Applications";
  std::string probeExecutable = "/Applications/RustDesk.app/Contents/MacOS/RustDesk";
  std::string infoPlist = "/Applications/RustDesk.app/Contents/Info.plist";
  std::string installedBundle = "/Applications/RustDesk.app";
  // Its name lies outside the staging folders' prefix, so that no clean-up ever removes it.
  std::string lockFile = "/Applications/.vantrell.lock";
  // Where each run makes its private folder.
  std::string temporaryFolder = "/tmp";
  // The tools, by absolute path: PATH may put folders that users can write first (sudo keeps the
  // caller's).
  std::string hdiutil = "/usr/bin/hdiutil";
  std::string cp = "/bin/cp";
  std::string rm = "/bin/rm";
  std::string plistBuddy = "/usr/libexec/PlistBuddy";
  // Whether the probe reads the version from Info.plist instead of running the installed
  // executable: always as root, where running a bundle that a user may own would run the user's
  // code as root.
  bool readVersionFromInfoPlist = geteuid() == 0;
  std::string releaseBase =
      std::string("https://") + BuildSettings::kReleaseHost + "/rustdesk/rustdesk/releases/download/";
  std::vector<RustDeskRelease> releases{kRustDeskReleases.begin(), kRustDeskReleases.end()};
  // The Mac's architecture; empty: the one GetArchString reads from the hardware.
  std::string architecture;
  // Certificate authorities to trust (PEM); empty: the system's.
  std::string caCertificateFile;
  std::chrono::milliseconds probeTimeout{10000};
  std::chrono::milliseconds attachTimeout{10000};
  std::chrono::milliseconds toolTimeout{60000};
  // The download: an attempt that receives nothing for stallTimeout ends and the next one resumes,
  // at most downloadAttempts in all, within downloadTimeout; a download still running reports its
  // progress every progressInterval.
  std::chrono::milliseconds downloadTimeout{std::chrono::minutes(30)};
  std::chrono::milliseconds stallTimeout{std::chrono::seconds(30)};
  int downloadAttempts = 4;
  std::chrono::milliseconds progressInterval{std::chrono::seconds(30)};
  // How long a run waits for another one to finish with /Applications (install/run_lock.h). The
  // download comes before the lock, so a locked installation takes at most about 470 s when one
  // killed run left a mount and a copy: the detach of that mount and its forced retry (60 s each),
  // the removal of the copy (60 s), the second look at the installed copy (10 s), the attach
  // (10 s), the copy, the removal of the old copy, the detach and its retry (60 s each), and up to
  // 3 s after each of those nine tools that is killed.
  std::chrono::milliseconds lockTimeout{kRunLockWaitLimit};
  // The pinned image is about 25 MB. A body past this bound is no release image: stopping it keeps
  // a broken or hostile server from filling /tmp.
  std::uint64_t maxImageBytes = std::uint64_t{1} << 30;
};

// What the installation step did; the run's exit status tells a fleet's device manager.
enum class InstallationOutcome { Installed, Skipped, Failed };

class RustDeskInstallationManager {
 public:
  RustDeskInstallationManager(Logger logger, ProcessAsyncHelper& processRunner, InstallerLayout layout = {});

  // Installs unless a copy is installed and forceInstall is false, holding the lock on
  // /Applications from after the download to the end. A failed download or installation, a lock that stays taken and an
  // architecture without a release are logged and reported as Failed; a probe that cannot start
  // the installed program throws.
  InstallationOutcome DownloadAndInstallRustDeskIfNotInstalled(bool forceInstall);
  // True when the installed copy's version begins with "1.": PlistBuddy's output for
  // CFBundleShortVersionString as root, else the installed executable's for "--version".
  bool IsRustDeskInstalled();
  // Download, attach, copy, swap, remove the old copy, detach; any failure reaches the caller after
  // the clean-up (staging folder, detach, private folder).
  void DownloadAndInstallRustDeskDmg();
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
  const std::string& InstalledBundle() const { return layout_.installedBundle; }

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
  void LogProgress(const DownloadProgress& progress) const;
  // Attach, copy, swap, remove the old copy, detach. Clears removeWork when a volume stays mounted
  // in the private folder.
  void InstallImage(const PrivateFolder& work, const std::string& imageFile, bool& removeWork);
  void InstallFromImage(const std::string& bundleInImage);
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

  Logger logger_;
  ProcessAsyncHelper& processRunner_;
  InstallerLayout layout_;
  std::optional<HttpClient> httpClient_;
  // The release of the settings file, which layout_.releases then points into.
  std::optional<ReleaseSetting> chosenRelease_;
  std::optional<std::string> forbidden_;
};

}  // namespace Vantrell
