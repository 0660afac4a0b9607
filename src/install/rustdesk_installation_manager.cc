#include "install/rustdesk_installation_manager.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <utility>

#include "base/fd_io.h"
#include "base/vantrell_exception.h"
#include "install/verified_download.h"
#include "system/machine_architecture.h"
#include "system/mount_point.h"
#include "system/path_exchange.h"
#include "system/remove_tree.h"
#include "system/stop_request.h"

namespace Vantrell {
namespace {

constexpr std::chrono::milliseconds kLockPollInterval{200};
// A stopped run detaches its image within this limit (and at most 3 s more for a killed hdiutil),
// so the whole stop stays within about 15 s.
constexpr std::chrono::milliseconds kDetachTimeoutAfterStop{3000};

bool IsFile(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 && !S_ISDIR(status.st_mode);
}

bool IsFolder(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// Anything at the path, a link included, without following it.
bool IsPresent(const std::string& path) {
  struct stat status {};
  return lstat(path.c_str(), &status) == 0;
}

bool IsRealFolder(const std::string& path) {
  struct stat status {};
  return lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

void Rename(const std::string& from, const std::string& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) {
    ThrowSystemError(errno, "Cannot rename '" + from + "' to '" + to + "'");
  }
}

// The image's file name, the same on the release host and in /tmp.
std::string ImageName(const RustDeskRelease& release) {
  return "rustdesk-" + std::string(release.version) + "-" + std::string(release.architecture) + ".dmg";
}

std::string ExitCodeText(const ProcessResult& result) {
  return result.ExitCode ? std::to_string(*result.ExitCode) : std::string();
}

}  // namespace

RustDeskInstallationManager::RustDeskInstallationManager(Logger logger, ProcessAsyncHelper& processRunner,
                                                         InstallerLayout layout)
    : logger_(std::move(logger)), processRunner_(processRunner), layout_(std::move(layout)) {}

InstallationOutcome RustDeskInstallationManager::DownloadAndInstallRustDeskIfNotInstalled(bool forceInstall) {
  // Held until the installation step has ended: recovery, probe, clean-ups and install block.
  std::optional<FolderLock> lock;
  if (!Guarded([&] {
        lock.emplace(LockApplicationsFolder());
        FinishInterruptedInstallation();
      })) {
    return InstallationOutcome::Failed;
  }
  if (IsRustDeskInstalled()) {
    if (!forceInstall) {
      logger_.LogInformation("RustDesk is already installed - Skipping download and install");
      return InstallationOutcome::Skipped;
    }
    logger_.LogInformation("RustDesk is already installed - '--force-install' parameter is true, installing");
  } else {
    logger_.LogInformation("RustDesk not installed, downloading and installing version {Version}", {kRustDeskVersion});
  }
  return Guarded([&] { DownloadAndInstallRustDeskDmg(); }) ? InstallationOutcome::Installed
                                                           : InstallationOutcome::Failed;
}

bool RustDeskInstallationManager::Guarded(const std::function<void()>& step) {
  try {
    step();
    return true;
  } catch (const StopFailure&) {
    // A stop is no failed installation: the run's top says that it was stopped, once.
    throw;
  } catch (...) {
    logger_.LogError(std::current_exception(), "Failed to download and install RustDesk");
    return false;
  }
}

FolderLock RustDeskInstallationManager::LockApplicationsFolder() {
  std::optional<FolderLock> lock = FolderLock::TryTake(layout_.applicationsFolder);
  if (lock) {
    return std::move(*lock);
  }
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(layout_.lockTimeout).count();
  logger_.LogInformation("Another run of Vantrell holds {Path}; waiting for it to finish, at most {Timeout}s",
                         {layout_.applicationsFolder, seconds});
  const auto deadline = std::chrono::steady_clock::now() + layout_.lockTimeout;
  for (auto now = std::chrono::steady_clock::now(); now < deadline; now = std::chrono::steady_clock::now()) {
    WaitUnlessStopped(std::chrono::ceil<std::chrono::milliseconds>(
        std::min<std::chrono::steady_clock::duration>(kLockPollInterval, deadline - now)));
    lock = FolderLock::TryTake(layout_.applicationsFolder);
    if (lock) {
      return std::move(*lock);
    }
  }
  throw VantrellException("Another run still held the lock on " + layout_.applicationsFolder + " after " +
                          std::to_string(seconds) + " seconds; nothing was installed");
}

// An interrupted run leaves a copy being made, a complete new copy not yet swapped in, or the old
// copy after the swap. Only a complete copy with no installed bundle is worth keeping.
void RustDeskInstallationManager::FinishInterruptedInstallation() {
  if (!IsPresent(layout_.installedBundle) && IsRealFolder(layout_.completeBundle)) {
    logger_.LogInformation("An interrupted run left a complete copy of RustDesk at {Path}; putting it in place",
                           {layout_.completeBundle});
    Rename(layout_.completeBundle, layout_.installedBundle);
  }
  for (const std::string& leftover : {layout_.stagingBundle, layout_.completeBundle}) {
    if (IsPresent(leftover)) {
      RunTool("rm", {"-rf", leftover}, layout_.toolTimeout, false);
    }
  }
}

bool RustDeskInstallationManager::IsRustDeskInstalled() {
  if (!IsFile(layout_.probeExecutable)) {
    return false;
  }
  const ProcessResult result =
      processRunner_.RunProcessAsync(layout_.probeExecutable, {"--version"}, layout_.probeTimeout, false);
  return result.StandardOutput && result.StandardOutput->starts_with("1.");
}

void RustDeskInstallationManager::DownloadAndInstallRustDeskDmg() {
  const RustDeskRelease& release = Release();
  const std::string url = GetDownloadUrl();
  const std::string imageFile = ImageFile(release);
  logger_.LogDebug("Downloading {Url} to {Path}", {url, imageFile});
  if (!httpClient_) {
    httpClient_.emplace(HttpClientSettings{layout_.caCertificateFile, layout_.requestTimeout, layout_.maxImageBytes});
  }
  DownloadVerified(*httpClient_, url, imageFile, release.sha256);

  const std::optional<std::uint64_t> mountPointDeviceBefore = DeviceAt(layout_.mountPoint);
  std::exception_ptr failure;
  try {
    RunTool("hdiutil", {"attach", imageFile, "-mountpoint", layout_.mountPoint, "-verbose"}, layout_.attachTimeout,
            true);
    InstallFromImage(mountPointDeviceBefore);
  } catch (...) {
    failure = std::current_exception();
  }
  try {
    // A stopped run still detaches its image, under a short limit.
    std::optional<StopShield> shield;
    std::chrono::milliseconds timeout = layout_.toolTimeout;
    if (StopSignal() != 0) {
      shield.emplace();
      timeout = kDetachTimeoutAfterStop;
    }
    processRunner_.RunProcessAsync("hdiutil", {"detach", layout_.mountPoint}, timeout, false);
  } catch (...) {
    // The install block's own failure says more than a detach that could not start.
    if (!failure) {
      throw;
    }
  }
  if (failure) {
    std::rethrow_exception(failure);
  }
}

void RustDeskInstallationManager::InstallFromImage(std::optional<std::uint64_t> mountPointDeviceBefore) {
  // An attach that ran out of time counts as success, so what is at the mount point now may be a
  // folder someone made or a volume mounted before: neither is this image.
  RequireFreshMount(mountPointDeviceBefore);
  if (!IsFolder(layout_.bundleInImage)) {
    throw VantrellException("The disk image mounted at " + layout_.mountPoint + " holds no RustDesk.app");
  }
  ProcessResult copy;
  try {
    copy = processRunner_.RunProcessAsync("cp", {"-R", layout_.bundleInImage, layout_.stagingBundle},
                                          layout_.toolTimeout, false);
  } catch (const StopFailure&) {
    RemoveAfterStop(layout_.stagingBundle);
    throw;
  }
  if (copy.ExitCode != 0) {
    RemoveLeftover(layout_.stagingBundle);
    throw VantrellException("cp returned exit code " + ExitCodeText(copy));
  }
  Rename(layout_.stagingBundle, layout_.completeBundle);
  PutCompleteCopyInPlace();
}

void RustDeskInstallationManager::RequireFreshMount(std::optional<std::uint64_t> deviceBefore) const {
  const std::optional<std::uint64_t> device = DeviceAt(layout_.mountPoint);
  const std::optional<std::uint64_t> parentDevice =
      DeviceAt(std::filesystem::path(layout_.mountPoint).parent_path().string());
  const std::string notMounted = "The disk image was not mounted at " + layout_.mountPoint + ": ";
  if (!device) {
    throw VantrellException(notMounted + "nothing is there");
  }
  if (device == parentDevice) {
    throw VantrellException(notMounted + "it is not a mount point");
  }
  if (device == deviceBefore) {
    throw VantrellException(notMounted + "the volume there was mounted before the attach");
  }
}

void RustDeskInstallationManager::PutCompleteCopyInPlace() {
  if (!IsPresent(layout_.installedBundle)) {
    Rename(layout_.completeBundle, layout_.installedBundle);
    return;
  }
  try {
    ExchangePaths(layout_.completeBundle, layout_.installedBundle);
  } catch (...) {
    RemoveLeftover(layout_.completeBundle);
    throw;
  }
  RemoveLeftover(layout_.completeBundle);
}

void RustDeskInstallationManager::RunTool(const std::string& tool, const std::vector<std::string>& args,
                                          std::chrono::milliseconds timeout, bool timeoutCountsAsSuccess) {
  const ProcessResult result = processRunner_.RunProcessAsync(tool, args, timeout, timeoutCountsAsSuccess);
  if (result.ExitCode != 0) {
    throw VantrellException(tool + " returned exit code " + ExitCodeText(result));
  }
}

void RustDeskInstallationManager::RemoveLeftover(const std::string& path) {
  std::string reason;
  try {
    const ProcessResult result = processRunner_.RunProcessAsync("rm", {"-rf", path}, layout_.toolTimeout, false);
    if (result.ExitCode == 0) {
      return;
    }
    reason = "rm returned exit code " + ExitCodeText(result);
  } catch (const StopFailure&) {
    RemoveAfterStop(path);
    throw;
  } catch (...) {
    reason = FailureText(std::current_exception());
  }
  logger_.LogWarning("Could not remove {Path}: {Reason}", {path, reason});
}

void RustDeskInstallationManager::RemoveAfterStop(const std::string& path) const {
  if (const int error = RemoveTree(path); error != 0) {
    logger_.LogWarning("Could not remove {Path}: {Reason}", {path, std::string(std::strerror(error))});
  }
}

const RustDeskRelease& RustDeskInstallationManager::Release() const {
  const std::string architecture = layout_.architecture.empty() ? GetArchString() : layout_.architecture;
  for (const RustDeskRelease& release : layout_.releases) {
    if (release.architecture == architecture) {
      return release;
    }
  }
  throw VantrellException("RustDesk " + std::string(kRustDeskVersion) +
                          " has no release for this Mac's architecture, " + architecture);
}

std::string RustDeskInstallationManager::ImageFile(const RustDeskRelease& release) const {
  return layout_.imageFolder + ImageName(release);
}

std::string RustDeskInstallationManager::GetDownloadUrl() const {
  const RustDeskRelease& release = Release();
  return layout_.releaseBase + std::string(release.version) + "/" + ImageName(release);
}

std::string RustDeskInstallationManager::GetArchString() { return MachineArchitecture(); }

}  // namespace Vantrell
