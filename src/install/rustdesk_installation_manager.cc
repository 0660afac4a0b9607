#include "install/rustdesk_installation_manager.h"

#include <algorithm>
#include <exception>
#include <string_view>
#include <system_error>
#include <utility>

#include "base/defer.h"
#include "base/failure.h"
#include "base/vantrell_exception.h"
#include "install/run_lock.h"
#include "process/tool_failure_text.h"
#include "system/file_system.h"
#include "system/machine_architecture.h"
#include "system/mount_point.h"
#include "system/path_exchange.h"
#include "system/stop_request.h"

namespace Vantrell {
namespace {

// After a stop, each detach attempt gets this limit (and at most 3 s more for a killed hdiutil), so
// that the killed tool, the detach and its forced retry end within about 15 s.
constexpr std::chrono::milliseconds kDetachTimeoutAfterStop{3000};
// The bundle's name in the applications folder and in the image.
// A run's private folder in /tmp: this prefix and six random letters and digits.
constexpr std::string_view kPrivateFolderPrefix = "vantrell-";
// Where the image is mounted inside the private folder, as the volume is named.
constexpr std::string_view kMountPointName = "RustDesk";
// The staging folder in /Applications: this prefix and six random letters and digits, hidden and
// without ".app", so Finder and Launchpad never show a second RustDesk. The completed copy takes
// the same name with kCompletedSuffix; everything with the prefix is a leftover to a later run.
constexpr std::string_view kStagingPrefix = ".RustDesk.vantrell-";
constexpr std::string_view kCompletedSuffix = "-complete";
constexpr std::string_view kRandomTemplate = "XXXXXX";

// The image's file name, the same on the release host and in the private folder.
std::string ImageName(const RustDeskRelease& release) {
  return "rustdesk-" + std::string(release.version) + "-" + std::string(release.architecture) + ".dmg";
}

// A completed copy's name: the prefix, six letters or digits and the suffix.
bool IsCompletedName(const std::string& name) {
  return name.size() == kStagingPrefix.size() + kRandomTemplate.size() + kCompletedSuffix.size() &&
         name.starts_with(kStagingPrefix) && name.ends_with(kCompletedSuffix);
}

// Whether something is mounted at the mount point; when that cannot be told, yes, so that the
// detach is tried rather than a volume left behind.
bool IsMountedAt(const std::string& mountPoint) noexcept {
  try {
    return IsMountPoint(mountPoint);
  } catch (...) {
    return true;
  }
}

// Why a clean-up step failed, for its Warning: the message alone for the installer's own and the
// file system's failures, the whole failure text for any other.
std::string ReasonOf(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const VantrellException& exception) {
    return exception.what();
  } catch (const std::system_error& exception) {
    return exception.what();
  } catch (...) {
    return FailureText(failure);
  }
}

}  // namespace

RustDeskInstallationManager::RustDeskInstallationManager(Logger logger, ProcessAsyncHelper& processRunner,
                                                         InstallerLayout layout)
    : logger_(std::move(logger)),
      processRunner_(processRunner),
      layout_(std::move(layout)),
      paths_(layout_.paths.applicationsFolder),
      downloader_(logger_, ImageDownloadSettings(layout_.trust.caCertificateFile, layout_.limits.download)) {}

InstallationOutcome RustDeskInstallationManager::DownloadAndInstallRustDeskIfNotInstalled(bool forceInstall) {
  if (IsRustDeskInstalled()) {
    if (!forceInstall) {
      logger_.LogInformation("RustDesk is already installed - Skipping download and install");
      return InstallationOutcome::Skipped;
    }
    logger_.LogInformation("RustDesk is already installed - '--force-install' parameter is true, installing");
  } else {
    logger_.LogInformation("RustDesk not installed, downloading and installing version {Version}", {Version()});
  }
  if (forbidden_ && !Guarded([&] { throw VantrellException(*forbidden_); })) {
    return InstallationOutcome::Failed;
  }
  return DownloadAndInstallRustDeskDmg(forceInstall);
}

bool RustDeskInstallationManager::IsRustDeskInstalled() {
  if (!IsFile(paths_.executable)) {
    return false;
  }
  ProcessResult result;
  if (layout_.trust.readVersionFromInfoPlist) {
    if (!IsFile(paths_.infoPlist)) {
      return false;
    }
    result = processRunner_.RunProcessAsync(layout_.tools.plistBuddy,
                                            {"-c", "Print :CFBundleShortVersionString", paths_.infoPlist},
                                            layout_.limits.probe, false);
  } else {
    result = processRunner_.RunProcessAsync(paths_.executable, {"--version"}, layout_.limits.probe, false);
  }
  return result.StandardOutput && result.StandardOutput->starts_with("1.");
}

// The download needs no lock: it goes into this run's private folder, and a second run does not
// wait out a slow download.
InstallationOutcome RustDeskInstallationManager::DownloadAndInstallRustDeskDmg(bool forceInstall) {
  std::optional<PrivateFolder> work;
  const Defer removeWork([&] {
    if (work) {
      RemoveUnlessKept(*work);
    }
  });
  std::string imageFile;
  if (!Guarded([&] { imageFile = DownloadImage(work.emplace(MakeWorkFolder())); })) {
    return InstallationOutcome::Failed;
  }
  // Held to the end: the clean-up, the second look and the installation happen one run at a time.
  std::optional<LockFile> lock;
  if (!Guarded([&] {
        lock.emplace(LockApplicationsFolder());
        ClearLeftoverPrivateFolders();
        FinishInterruptedInstallation();
      })) {
    return InstallationOutcome::Failed;
  }
  // Another run, or the recovery of an interrupted one, may have put a copy in place meanwhile.
  if (!forceInstall && IsRustDeskInstalled()) {
    logger_.LogInformation("RustDesk was installed while the image was downloaded - Skipping the install");
    return InstallationOutcome::Skipped;
  }
  return Guarded([&] { InstallImage(*work, imageFile); }) ? InstallationOutcome::Installed
                                                          : InstallationOutcome::Failed;
}

bool RustDeskInstallationManager::Guarded(const std::function<void()>& step) {
  try {
    step();
    return true;
  } catch (const StopFailure&) {
    // A stop is no failed installation: the run's top says once that it was stopped.
    throw;
  } catch (...) {
    logger_.LogError(std::current_exception(), "Failed to download and install RustDesk");
    return false;
  }
}

LockFile RustDeskInstallationManager::LockApplicationsFolder() {
  return TakeRunLock(logger_, paths_.lockFile, layout_.paths.applicationsFolder, layout_.limits.lock,
                     "nothing was installed");
}

// A killed run leaves its private folder, possibly with the image still mounted inside. A volume
// that stays mounted keeps its folder for a later run.
void RustDeskInstallationManager::ClearLeftoverPrivateFolders() {
  for (const std::string& folder :
       LeftoverPrivateFolders(layout_.paths.temporaryFolder, std::string(kPrivateFolderPrefix))) {
    const std::string mountPoint = folder + "/" + std::string(kMountPointName);
    if (!IsMountedAt(mountPoint) || Detach(mountPoint)) {
      RemoveOwnFolder(folder);
    }
  }
}

// An interrupted run leaves a copy being made, a completed new copy not yet swapped in, or the old
// copy after the swap. Only a completed copy of the effective user's own, with no installed bundle,
// is worth keeping. Others' entries are no run's of this user: they stay, named in one Warning.
void RustDeskInstallationManager::FinishInterruptedInstallation() {
  std::vector<std::string> own;
  std::vector<std::string> others;
  bool installed = IsPresent(paths_.bundle);
  for (const std::string& name : NamesStartingWith(layout_.paths.applicationsFolder, kStagingPrefix)) {
    const std::string path = layout_.paths.applicationsFolder + "/" + name;
    const std::optional<EntryStatus> status = EntryStatusAt(path);
    if (!status) {
      continue;
    }
    if (status->owner != geteuid()) {
      others.push_back(path);
    } else if (!installed && IsCompletedName(name) && status->isFolder) {
      logger_.LogInformation("An interrupted run left a complete copy of RustDesk at {Path}; putting it in place",
                             {path});
      Rename(path, paths_.bundle);
      installed = true;
    } else {
      own.push_back(path);
    }
  }
  for (const std::string& leftover : own) {
    RemoveLeftover(leftover);
  }
  if (!others.empty()) {
    logger_.LogWarning("Left as they are, since they belong to other users: {Paths}", {others});
  }
}

PrivateFolder RustDeskInstallationManager::MakeWorkFolder() const {
  return PrivateFolder::Make(layout_.paths.temporaryFolder + "/" + std::string(kPrivateFolderPrefix) +
                             std::string(kRandomTemplate));
}

std::string RustDeskInstallationManager::DownloadImage(const PrivateFolder& work) {
  const RustDeskRelease& release = Release();
  const std::string url = GetDownloadUrl();
  const std::string imageFile = work.Path() + "/" + ImageName(release);
  logger_.LogDebug("Downloading {Url} to {Path}", {url, imageFile});
  downloader_.Download(url, imageFile, release.sha256);
  return imageFile;
}

void RustDeskInstallationManager::InstallImage(PrivateFolder& work, const std::string& imageFile) {
  const std::string mountPoint = work.Path() + "/" + std::string(kMountPointName);
  MakeFolder(mountPoint, 0700);
  const Defer detach([&] {
    // A stopped run still detaches what it mounted, under short limits.
    const StopShield shield;
    if (IsMountedAt(mountPoint) && !Detach(mountPoint)) {
      work.Keep();
    }
  });
  MountImage(imageFile, mountPoint);
  // The copy goes into a folder of this run that nobody else can enter; only the very folder that
  // was made and filled here is swapped in.
  PrivateFolder staging = PrivateFolder::Make(layout_.paths.applicationsFolder + "/" + std::string(kStagingPrefix) +
                                              std::string(kRandomTemplate));
  const Defer removeStaging([&] { RemoveUnlessKept(staging); });
  CopyToStaging(mountPoint + "/" + std::string(kBundleName), staging);
  SwapIntoPlace(staging);
}

void RustDeskInstallationManager::MountImage(const std::string& imageFile, const std::string& mountPoint) {
  RunTool(layout_.tools.hdiutil,
          {"attach", imageFile, "-mountpoint", mountPoint, "-nobrowse", "-noautoopen", "-readonly", "-verbose"},
          layout_.limits.attach, true);
  // An attach that ran out of time counts as success, so the mount point may still be the empty
  // folder made for it.
  if (!IsPresent(mountPoint)) {
    throw VantrellException("The disk image was not mounted at " + mountPoint + ": nothing is there");
  }
  if (!IsMountedAt(mountPoint)) {
    throw VantrellException("The disk image was not mounted at " + mountPoint + ": it is not a mount point");
  }
  if (!IsFolder(mountPoint + "/" + std::string(kBundleName))) {
    throw VantrellException("The disk image mounted at " + mountPoint + " holds no " + std::string(kBundleName));
  }
}

void RustDeskInstallationManager::CopyToStaging(const std::string& bundleInImage, PrivateFolder& staging) {
  const mode_t mode = PermissionsOf(bundleInImage);
  RunTool(layout_.tools.cp, {"-R", bundleInImage + "/.", staging.Path()}, layout_.limits.tool, false);
  staging.SetMode(mode);
  const std::string copy = staging.Path();
  staging.MoveTo(layout_.paths.applicationsFolder + "/" + std::string(kStagingPrefix) + staging.RandomPart() +
                 std::string(kCompletedSuffix));
  if (!staging.IsAt(staging.Path())) {
    throw VantrellException("The copy of RustDesk at " + copy +
                            " was replaced by something else before it was put in place; nothing was installed");
  }
}

void RustDeskInstallationManager::SwapIntoPlace(PrivateFolder& staging) {
  const std::string completed = staging.Path();
  if (!IsPresent(paths_.bundle)) {
    Rename(completed, paths_.bundle);
    staging.Keep();
    return;
  }
  ExchangePaths(completed, paths_.bundle);
  staging.Keep();
  // The old copy now lies at the completed name.
  RemoveLeftover(completed);
}

void RustDeskInstallationManager::RunTool(const std::string& tool, const std::vector<std::string>& args,
                                          std::chrono::milliseconds timeout, bool timeoutCountsAsSuccess) {
  const ProcessResult result = processRunner_.RunProcessAsync(tool, args, timeout, timeoutCountsAsSuccess);
  if (result.ExitCode != 0) {
    throw VantrellException(ToolFailureText(tool, result));
  }
}

bool RustDeskInstallationManager::Detach(const std::string& mountPoint) {
  std::string reason;
  for (const bool force : {false, true}) {
    std::vector<std::string> args = {"detach", mountPoint};
    if (force) {
      args.emplace_back("-force");
    }
    try {
      RunTool(layout_.tools.hdiutil, args, StopSignal() != 0 ? kDetachTimeoutAfterStop : layout_.limits.tool, false);
      return true;
    } catch (const StopFailure&) {
      throw;
    } catch (...) {
      reason = ReasonOf(std::current_exception());
    }
  }
  logger_.LogWarning("Could not detach {Path}: {Reason}", {mountPoint, reason});
  return false;
}

void RustDeskInstallationManager::RemoveLeftover(const std::string& path) {
  std::string reason;
  try {
    const ProcessResult result =
        processRunner_.RunProcessAsync(layout_.tools.rm, {"-rf", path}, layout_.limits.tool, false);
    if (result.ExitCode == 0) {
      return;
    }
    reason = ToolFailureText(layout_.tools.rm, result);
  } catch (const StopFailure&) {
    // No tool may start any more, but the copy is the run's to remove.
    RemoveOwnFolder(path);
    throw;
  } catch (...) {
    reason = FailureText(std::current_exception());
  }
  logger_.LogWarning("Could not remove {Path}: {Reason}", {path, reason});
}

void RustDeskInstallationManager::RemoveOwnFolder(const std::string& path) {
  try {
    RemoveTree(path);
  } catch (...) {
    logger_.LogWarning("Could not remove {Path}: {Reason}", {path, ReasonOf(std::current_exception())});
  }
}

void RustDeskInstallationManager::RemoveUnlessKept(const PrivateFolder& folder) {
  if (!folder.IsKept() && folder.IsAt(folder.Path())) {
    RemoveOwnFolder(folder.Path());
  }
}

void RustDeskInstallationManager::UseRelease(const ReleaseSetting& release) {
  chosenRelease_ = release;
  layout_.release.images = {
      {chosenRelease_->version, "aarch64", chosenRelease_->sha256Aarch64},
      {chosenRelease_->version, "x86_64", chosenRelease_->sha256X86_64},
  };
}

std::string_view RustDeskInstallationManager::Version() const {
  return chosenRelease_ ? std::string_view(chosenRelease_->version) : kRustDeskVersion;
}

const RustDeskRelease& RustDeskInstallationManager::Release() const {
  const std::string architecture =
      layout_.release.architecture.empty() ? GetArchString() : layout_.release.architecture;
  for (const RustDeskRelease& release : layout_.release.images) {
    if (release.architecture == architecture) {
      return release;
    }
  }
  throw VantrellException("RustDesk " + std::string(Version()) + " has no release for this Mac's architecture, " +
                          architecture);
}

std::string RustDeskInstallationManager::GetDownloadUrl() const {
  const RustDeskRelease& release = Release();
  return layout_.release.base + std::string(release.version) + "/" + ImageName(release);
}

std::string RustDeskInstallationManager::GetArchString() { return MachineArchitecture(); }

}  // namespace Vantrell
