#include "install/rustdesk_installation_manager.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <exception>
#include <string_view>
#include <system_error>
#include <utility>

#include "base/defer.h"
#include "base/failure.h"
#include "base/fd_io.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "base/vantrell_exception.h"
#include "install/disk_image.h"
#include "install/run_lock.h"
#include "process/process_list.h"
#include "process/tool_failure_text.h"
#include "system/executable_path.h"
#include "system/file_system.h"
#include "system/machine_architecture.h"
#include "system/mount_point.h"
#include "system/root_only_tree.h"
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
// A run's staging folder in /Applications: this prefix and six random letters and digits, hidden.
constexpr std::string_view kStagingPrefix = ".vantrell-";
// The staging names of earlier versions, whose leftovers are removed and never installed.
constexpr std::string_view kOldStagingPrefix = ".RustDesk.vantrell-";
constexpr std::string_view kRandomTemplate = "XXXXXX";

// The image's file name, the same on the release host and in the private folder.
std::string ImageName(const RustDeskRelease& release) {
  return "rustdesk-" + std::string(release.version) + "-" + std::string(release.architecture) + ".dmg";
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

// The note in a private folder of the run that made it: its process id and start time. A folder
// whose run still lives (a process of this executable with that id and start time) is no leftover,
// even on a volume where folder locks are only a hint.
constexpr std::string_view kOwnerNoteName = "/owner";

std::optional<std::uint64_t> StartTimeOf(pid_t pid) {
  const std::optional<ProcessDetails> process = ProcessOf(pid, ExecutablePath().string());
  return process ? std::optional<std::uint64_t>(process->startTime) : std::nullopt;
}

void NoteOwner(const std::string& folder) {
  const pid_t self = getpid();
  const std::optional<std::uint64_t> started = StartTimeOf(self);
  if (!started) {
    return;
  }
  const std::string path = folder + std::string(kOwnerNoteName);
  const UniqueFd note(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  const int error =
      note.IsValid() ? WriteAll(note.Get(), std::to_string(self) + " " + std::to_string(*started)) : errno;
  if (error != 0) {
    ThrowSystemError(error, "Cannot write '" + path + "'");
  }
}

bool OwnerLives(const std::string& folder) {
  const std::string path = folder + std::string(kOwnerNoteName);
  const UniqueFd note(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  std::string text;
  if (!note.IsValid() || ReadToEnd(note.Get(), text, 64).error != 0) {
    return false;
  }
  const std::size_t blank = text.find(' ');
  const std::optional<pid_t> pid = ParseDecimal<pid_t>(std::string_view(text).substr(0, blank));
  const std::optional<std::uint64_t> started =
      blank == std::string::npos ? std::nullopt : ParseDecimal<std::uint64_t>(std::string_view(text).substr(blank + 1));
  return pid && started && StartTimeOf(*pid) == started;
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
  // Running a bundle that another account may have changed would run that account's code.
  if (layout_.trust.readVersionFromInfoPlist || WhyNotOwnedOnlyBy(paths_.bundle, geteuid())) {
    // A link or a special file (a pipe that PlistBuddy would wait on) is no bundle's Info.plist.
    const std::optional<EntryStatus> infoPlist = EntryStatusAt(paths_.infoPlist);
    if (!infoPlist || !infoPlist->isRegularFile) {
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
    if (OwnerLives(folder)) {
      continue;
    }
    const std::string mountPoint = folder + "/" + std::string(kMountPointName);
    const std::optional<std::string> disk = RememberedDisk(folder);
    if (IsMountedAt(mountPoint) ? Detach(mountPoint, disk) : DetachLeftoverDisk(folder, disk)) {
      RemoveOwnFolder(folder);
    }
  }
}

// An interrupted run leaves a copy being made, a complete copy not yet put in place, or the old
// copy after the exchange, each in a staging folder of its own. Only folders that prove to be a
// run's own are touched; whatever else bears the names stays, named in one Warning.
void RustDeskInstallationManager::FinishInterruptedInstallation() {
  const std::string& folder = layout_.paths.applicationsFolder;
  const UniqueFd applications(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!applications.IsValid()) {
    ThrowSystemError(errno, "Cannot open '" + folder + "'");
  }
  std::vector<std::string> unproven;
  for (const std::string& name : NamesStartingWith(folder, kStagingPrefix)) {
    std::optional<StagingFolder> staging = StagingFolder::OpenOwn(applications.Get(), folder, name);
    if (staging) {
      RecoverStagingFolder(*staging);
    } else if (IsPresent(folder + "/" + name)) {
      unproven.push_back(folder + "/" + name);
    }
  }
  for (const std::string& name : NamesStartingWith(folder, kOldStagingPrefix)) {
    // Only what that version made is removed: its copies broke off in folders of mode 0700, and
    // links. Anything else of this user (an application renamed to the name) is not proven.
    const std::optional<EntryStatus> status = EntryStatusAt(folder + "/" + name);
    if (status && status->owner == geteuid() && (status->isLink || (status->isFolder && status->permissions == 0700))) {
      RemoveOldStagingEntry(applications.Get(), name);
    } else if (status) {
      unproven.push_back(folder + "/" + name);
    }
  }
  if (!unproven.empty()) {
    logger_.LogWarning("Left as they are, since nothing shows that a run of this user made them: {Paths}", {unproven});
  }
}

void RustDeskInstallationManager::RecoverStagingFolder(StagingFolder& staging) {
  if (staging.Copy() == StagedCopy::Complete && !IsPresent(paths_.bundle)) {
    logger_.LogInformation("An interrupted run left a complete copy of RustDesk at {Path}; putting it in place",
                           {staging.CopyPath()});
    staging.MoveCopyTo(std::string(kBundleName));
  }
  RemoveStaging(staging);
}

PrivateFolder RustDeskInstallationManager::MakeWorkFolder() const {
  PrivateFolder work = PrivateFolder::Make(layout_.paths.temporaryFolder + "/" + std::string(kPrivateFolderPrefix) +
                                           std::string(kRandomTemplate));
  NoteOwner(work.Path());
  return work;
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
  std::optional<std::string> disk;
  const Defer detach([&] {
    // A stopped run still detaches what it mounted, under short limits.
    const StopShield shield;
    if (IsMountedAt(mountPoint) && !Detach(mountPoint, disk)) {
      work.Keep();
    }
  });
  disk = MountImage(imageFile, mountPoint);
  if (disk) {
    RememberDisk(work.Path(), *disk);
  }
  // The copy goes into a folder of this run that nobody else can enter; only the very folder that
  // was made and filled here is swapped in.
  StagingFolder staging = StagingFolder::Make(layout_.paths.applicationsFolder, kStagingPrefix);
  const Defer removeStaging([&] { RemoveStaging(staging); });
  CopyToStaging(mountPoint + "/" + std::string(kBundleName), staging);
  SwapIntoPlace(staging);
}

std::optional<std::string> RustDeskInstallationManager::MountImage(const std::string& imageFile,
                                                                   const std::string& mountPoint) {
  const ProcessResult attached = RunTool(layout_.tools.hdiutil,
                                         {"attach", imageFile, "-mountpoint", mountPoint, "-nobrowse", "-noautoopen",
                                          "-readonly", "-noverify", "-verbose"},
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
  // After a time-out that counted as success, nothing was printed.
  return attached.StandardOutput ? WholeDiskOf(*attached.StandardOutput) : std::nullopt;
}

void RustDeskInstallationManager::CopyToStaging(const std::string& bundleInImage, StagingFolder& staging) {
  const mode_t mode = PermissionsOf(bundleInImage);
  // A relative target, from the held folder: no path through /Applications is resolved.
  RunTool(layout_.tools.cp, {"-R", bundleInImage, std::string(StagingFolder::kCopyName)}, layout_.limits.tool, false,
          staging.Descriptor());
  staging.MarkCopyComplete(mode);
}

void RustDeskInstallationManager::SwapIntoPlace(StagingFolder& staging) {
  // The copy itself is safe from others, but a folder someone moved is a sign of tampering.
  if (!staging.IsAtItsName()) {
    throw VantrellException("The staging folder " + staging.Path() +
                            " was moved or replaced by someone else before its copy was put in place; nothing was "
                            "installed");
  }
  staging.PutCopyInPlace(std::string(kBundleName));
}

ProcessResult RustDeskInstallationManager::RunTool(const std::string& tool, const std::vector<std::string>& args,
                                                   std::chrono::milliseconds timeout, bool timeoutCountsAsSuccess,
                                                   int workingFolder) {
  const ProcessResult result =
      processRunner_.RunProcessAsync(tool, args, timeout, timeoutCountsAsSuccess, workingFolder);
  if (result.ExitCode != 0) {
    throw VantrellException(ToolFailureText(tool, result));
  }
  return result;
}

bool RustDeskInstallationManager::Detach(const std::string& mountPoint, const std::optional<std::string>& disk) {
  std::string reason;
  // The forced retry goes by the whole disk: a first detach that unmounted the volume but could not
  // eject the disk leaves the mount point leading nowhere.
  const std::vector<std::vector<std::string>> attempts = {{"detach", mountPoint},
                                                          {"detach", disk ? *disk : mountPoint, "-force"}};
  for (const std::vector<std::string>& args : attempts) {
    try {
      RunTool(layout_.tools.hdiutil, args, DetachLimit(), false);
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

// Nothing is mounted in the folder any more, but its disk may still be attached. Disk numbers are
// used again once a disk is ejected, so the disk is detached only while hdiutil shows it attached
// from this folder's image. Whatever the answer, the folder goes.
bool RustDeskInstallationManager::DetachLeftoverDisk(const std::string& folder,
                                                     const std::optional<std::string>& disk) {
  if (!disk) {
    return true;
  }
  try {
    const ProcessResult info = RunTool(layout_.tools.hdiutil, {"info"}, DetachLimit(), false);
    const std::string image = folder + "/" + ImageName(Release());
    if (info.StandardOutput && InfoShowsDiskOfImage(*info.StandardOutput, image, *disk)) {
      RunTool(layout_.tools.hdiutil, {"detach", *disk, "-force"}, DetachLimit(), false);
    }
  } catch (const StopFailure&) {
    throw;
  } catch (...) {
    logger_.LogWarning("Could not detach {Path}: {Reason}", {*disk, ReasonOf(std::current_exception())});
    return false;
  }
  return true;
}

std::chrono::milliseconds RustDeskInstallationManager::DetachLimit() const {
  return StopSignal() != 0 ? kDetachTimeoutAfterStop : layout_.limits.tool;
}

void RustDeskInstallationManager::RemoveStaging(StagingFolder& staging) {
  try {
    staging.Remove();
  } catch (...) {
    WarnOfFailedRemoval(staging.Path(), std::current_exception());
  }
}

void RustDeskInstallationManager::RemoveOldStagingEntry(int applications, const std::string& name) {
  const std::string path = layout_.paths.applicationsFolder + "/" + name;
  try {
    RemoveOwnEntry(applications, name, path);
  } catch (...) {
    WarnOfFailedRemoval(path, std::current_exception());
  }
}

void RustDeskInstallationManager::WarnOfFailedRemoval(const std::string& path, const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::system_error& error) {
    if (error.code().value() == EPERM || error.code().value() == EACCES) {
      logger_.LogWarning(
          "Could not remove {Path}: {Reason}. On macOS 13 and later, the device manager's agent needs App Management "
          "or Full Disk Access to remove it",
          {path, std::string(error.what())});
      return;
    }
  } catch (...) {
  }
  logger_.LogWarning("Could not remove {Path}: {Reason}", {path, ReasonOf(failure)});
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
