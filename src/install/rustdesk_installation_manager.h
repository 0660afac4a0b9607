#pragma once

// Puts the pinned RustDesk release (1.2.7, the image for the Mac's architecture) into /Applications
// unless a working copy is there. One run at a time: the installer holds a lock on /Applications
// from before the probe until the installation has ended, and first finishes or clears what an
// interrupted run left. The probe runs the installed executable with "--version"; the download is
// the release disk image, verified against its published SHA-256 digest before it takes the image's
// name in /tmp. The install block attaches the image, checks that it was mounted by this attach,
// copies the bundle into a hidden folder beside the installed one, swaps the two in one step and
// removes the old copy, and always detaches the image again: a failure at any point leaves the
// installed bundle as it was. Every tool runs through the process runner; every message goes
// through the installer's logger. A stop request (system/stop_request.h) ends the waits of the lock,
// the download and the tools with a StopFailure, which goes on to the caller unlogged after the
// clean-ups: the copy being made (or the old one after the swap) is removed in process, the image
// is detached under a short limit, and the lock is released. The installer makes its HTTP client when the first
// download needs it, so a client that cannot be set up (libcurl missing or too old) fails that download, not the whole
// run, and owns it from then on.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "build_settings.h"
#include "install/rustdesk_release.h"
#include "logging/logging.h"
#include "process/process_async_helper.h"
#include "system/folder_lock.h"
#include "system/http_client.h"

namespace Vantrell {

// Where the installer works and how long it waits. The defaults are the installer's fixed values;
// only tests pass another layout, to run it against a temporary folder and a local server.
struct InstallerLayout {
  std::string applicationsFolder = "/Applications";
  std::string probeExecutable = "/Applications/RustDesk.app/Contents/MacOS/RustDesk";
  std::string installedBundle = "/Applications/RustDesk.app";
  // Hidden names beside the installed bundle (same volume, so the swap is one rename; no ".app",
  // so Finder and Launchpad never show a second RustDesk): the copy being made, and the complete
  // copy, which is the new bundle before the swap and the old one after it.
  std::string stagingBundle = "/Applications/.RustDesk.vantrell-new";
  std::string completeBundle = "/Applications/.RustDesk.vantrell-complete";
  std::string imageFolder = "/tmp/";
  std::string mountPoint = "/Volumes/RustDesk";
  std::string bundleInImage = mountPoint + "/RustDesk.app";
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
  std::chrono::milliseconds requestTimeout{100000};
  // How long a run waits for another one to finish with /Applications. A whole locked installation
  // takes at most about 450 s: two removals of leftovers (60 s each), the probe (10 s), the download
  // (100 s), the attach (10 s), the copy, the removal of the old copy and the detach (60 s each),
  // and up to 3 s after each killed tool. Ten minutes is longer than that, so a waiting run only
  // gives up when the other one hangs outside its own limits.
  std::chrono::milliseconds lockTimeout{600000};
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
  // /Applications throughout. A failed download or installation, a lock that stays taken and an
  // architecture without a release are logged and reported as Failed; a probe that cannot start
  // the installed program throws.
  InstallationOutcome DownloadAndInstallRustDeskIfNotInstalled(bool forceInstall);
  // True when the installed executable's output begins with "1.".
  bool IsRustDeskInstalled();
  // Download, attach, copy, swap, remove the old copy, detach; any failure reaches the caller (after
  // the detach).
  void DownloadAndInstallRustDeskDmg();
  // Throws a VantrellException for an architecture without a release.
  std::string GetDownloadUrl() const;
  // "aarch64" on Apple silicon, "x86_64" on an Intel Mac, else the machine's own name.
  static std::string GetArchString();
  // Where RustDesk is installed: a RustDesk that runs has its executable inside it.
  const std::string& InstalledBundle() const { return layout_.installedBundle; }

 private:
  // Runs step, logging any failure under the installer's one Error message; false after a failure.
  bool Guarded(const std::function<void()>& step);
  FolderLock LockApplicationsFolder();
  void FinishInterruptedInstallation();
  const RustDeskRelease& Release() const;
  std::string ImageFile(const RustDeskRelease& release) const;
  void InstallFromImage(std::optional<std::uint64_t> mountPointDeviceBefore);
  void RequireFreshMount(std::optional<std::uint64_t> deviceBefore) const;
  void PutCompleteCopyInPlace();
  void RunTool(const std::string& tool, const std::vector<std::string>& args, std::chrono::milliseconds timeout,
               bool timeoutCountsAsSuccess);
  // rm -rf of a leftover copy, whose failure is one Warning, not a failed installation. A stop
  // during it removes the copy in process and goes on to the caller.
  void RemoveLeftover(const std::string& path);
  // A stopped run's removal of its own copy: in process, since no tool may start; a failure is one
  // Warning.
  void RemoveAfterStop(const std::string& path) const;

  Logger logger_;
  ProcessAsyncHelper& processRunner_;
  InstallerLayout layout_;
  std::optional<HttpClient> httpClient_;
};

}  // namespace Vantrell
