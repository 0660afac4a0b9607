#include "install/rustdesk_installation_manager.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>

#include "base/defer.h"
#include "base/fd_io.h"
#include "base/text.h"
#include "base/vantrell_exception.h"
#include "install/run_lock.h"
#include "install/verified_download.h"
#include "system/machine_architecture.h"
#include "system/mount_point.h"
#include "system/path_exchange.h"
#include "system/private_folder.h"
#include "system/stop_request.h"
#include "system/system_proxy.h"

namespace Vantrell {
namespace {

// After a stop, each detach attempt gets this limit (and at most 3 s more for a killed hdiutil), so
// that the killed tool, the detach and its forced retry end within about 15 s.
constexpr std::chrono::milliseconds kDetachTimeoutAfterStop{3000};
// A run's private folder in /tmp: this prefix and six random letters and digits.
constexpr std::string_view kPrivateFolderPrefix = "vantrell-";
// Where the image is mounted inside the private folder, as the volume is named.
constexpr std::string_view kMountPointName = "RustDesk";
// The staging folder in /Applications: this prefix and six random letters and digits, hidden and
// without ".app", so Finder and Launchpad never show a second RustDesk. The completed copy takes
// the same name with kCompletedSuffix; everything with the prefix is a leftover to a later run.
constexpr std::string_view kStagingPrefix = ".RustDesk.vantrell-";
constexpr std::string_view kCompletedSuffix = "-complete";
constexpr std::size_t kRandomLength = 6;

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

void Rename(const std::string& from, const std::string& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) {
    ThrowSystemError(errno, "Cannot rename '" + from + "' to '" + to + "'");
  }
}

// The image's file name, the same on the release host and in the private folder.
std::string ImageName(const RustDeskRelease& release) {
  return "rustdesk-" + std::string(release.version) + "-" + std::string(release.architecture) + ".dmg";
}

// The last line that is not blank of what the tool wrote to its standard error.
std::string LastErrorLine(const ProcessResult& result) {
  std::string_view text = !result.StandardErrorTail.empty() ? std::string_view(result.StandardErrorTail)
                          : result.StandardError            ? std::string_view(*result.StandardError)
                                                            : std::string_view();
  for (;;) {
    text = TrimWhiteSpace(text);
    const std::size_t lineBreak = text.find_last_of("\r\n");
    const std::string_view line = TrimWhiteSpace(text.substr(lineBreak == std::string_view::npos ? 0 : lineBreak + 1));
    if (!line.empty() || lineBreak == std::string_view::npos) {
      return std::string(line);
    }
    text = text.substr(0, lineBreak);
  }
}

// "cp returned exit code 1: No space left on device", the tool named by its bare name; nothing
// follows the final space of "returned exit code " after a time-out.
std::string ToolFailureText(const std::string& tool, const ProcessResult& result) {
  std::string text = std::filesystem::path(tool).filename().string() + " returned exit code " +
                     (result.ExitCode ? std::to_string(*result.ExitCode) : "");
  if (const std::string line = LastErrorLine(result); result.ExitCode && !line.empty()) {
    text += ": " + line;
  }
  return text;
}

// "12.3": mebibytes with one decimal.
std::string MebibyteText(std::uint64_t bytes) {
  const std::uint64_t tenths = (bytes * 10 + 512 * 1024) / (1024 * 1024);
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

// A completed copy's name: the prefix, six letters or digits and the suffix.
bool IsCompletedName(const std::string& name) {
  return name.size() == kStagingPrefix.size() + kRandomLength + kCompletedSuffix.size() &&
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

void MakeFolder(const std::string& path) {
  if (mkdir(path.c_str(), 0700) != 0) {
    ThrowSystemError(errno, "Cannot create '" + path + "'");
  }
}

}  // namespace

RustDeskInstallationManager::RustDeskInstallationManager(Logger logger, ProcessAsyncHelper& processRunner,
                                                         InstallerLayout layout)
    : logger_(std::move(logger)), processRunner_(processRunner), layout_(std::move(layout)) {}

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
  // The download needs no lock: it goes into this run's private folder, and a second run does not
  // wait out a slow download.
  std::optional<PrivateFolder> work;
  bool removeWork = true;
  const Defer removeWorkFolder([&] {
    if (work && removeWork) {
      RemoveOwnFolder(work->Path());
    }
  });
  std::string imageFile;
  if (!Guarded([&] {
        work.emplace(MakeWorkFolder());
        imageFile = DownloadImage(*work);
      })) {
    return InstallationOutcome::Failed;
  }
  // Held until the installation has ended: clean-up, recovery, the second look and install block.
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
  return Guarded([&] { InstallImage(*work, imageFile, removeWork); }) ? InstallationOutcome::Installed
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
  return TakeRunLock(logger_, layout_.lockFile, layout_.applicationsFolder, layout_.lockTimeout,
                     "nothing was installed");
}

// A killed run leaves its private folder, possibly with the image still mounted inside. A volume
// that stays mounted keeps its folder for a later run.
void RustDeskInstallationManager::ClearLeftoverPrivateFolders() {
  for (const std::string& folder : LeftoverPrivateFolders(layout_.temporaryFolder, std::string(kPrivateFolderPrefix))) {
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
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(layout_.applicationsFolder)) {
    std::string name = entry.path().filename().string();
    if (name.starts_with(kStagingPrefix)) {
      names.push_back(std::move(name));
    }
  }
  std::sort(names.begin(), names.end());
  const uid_t user = geteuid();
  bool installed = IsPresent(layout_.installedBundle);
  for (const std::string& name : names) {
    const std::string path = layout_.applicationsFolder + "/" + name;
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0) {
      continue;
    }
    if (status.st_uid != user) {
      others.push_back(path);
    } else if (!installed && IsCompletedName(name) && S_ISDIR(status.st_mode)) {
      logger_.LogInformation("An interrupted run left a complete copy of RustDesk at {Path}; putting it in place",
                             {path});
      Rename(path, layout_.installedBundle);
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

bool RustDeskInstallationManager::IsRustDeskInstalled() {
  if (!IsFile(layout_.probeExecutable)) {
    return false;
  }
  ProcessResult result;
  if (layout_.readVersionFromInfoPlist) {
    if (!IsFile(layout_.infoPlist)) {
      return false;
    }
    result = processRunner_.RunProcessAsync(layout_.plistBuddy,
                                            {"-c", "Print :CFBundleShortVersionString", layout_.infoPlist},
                                            layout_.probeTimeout, false);
  } else {
    result = processRunner_.RunProcessAsync(layout_.probeExecutable, {"--version"}, layout_.probeTimeout, false);
  }
  return result.StandardOutput && result.StandardOutput->starts_with("1.");
}

void RustDeskInstallationManager::DownloadAndInstallRustDeskDmg() {
  const PrivateFolder work = MakeWorkFolder();
  // Cleared when a volume stays mounted inside: the next run detaches it and removes the folder.
  bool removeWork = true;
  const Defer removeWorkFolder([&] {
    if (removeWork) {
      RemoveOwnFolder(work.Path());
    }
  });
  InstallImage(work, DownloadImage(work), removeWork);
}

PrivateFolder RustDeskInstallationManager::MakeWorkFolder() const {
  return PrivateFolder::Make(layout_.temporaryFolder + "/" + std::string(kPrivateFolderPrefix) +
                             std::string(kRandomLength, 'X'));
}

std::string RustDeskInstallationManager::DownloadImage(const PrivateFolder& work) {
  const RustDeskRelease& release = Release();
  const std::string url = GetDownloadUrl();
  const std::string imageFile = work.Path() + "/" + ImageName(release);
  logger_.LogDebug("Downloading {Url} to {Path}", {url, imageFile});
  if (!httpClient_) {
    httpClient_.emplace(HttpClientSettings{
        .caCertificateFile = layout_.caCertificateFile,
        .timeout = layout_.downloadTimeout,
        .maxBodyBytes = layout_.maxImageBytes,
        .stallTimeout = layout_.stallTimeout,
        .maxAttempts = layout_.downloadAttempts,
        .progressInterval = layout_.progressInterval,
    });
    if (const std::string& warning = HttpClient::TrustWarning(); !warning.empty()) {
      logger_.LogWarning(warning);
    }
    if (const std::string warning = UnfollowedProxyWarning(ReadSystemProxySettings(), EnvironmentNamesHttpsProxy());
        !warning.empty()) {
      logger_.LogWarning(warning);
    }
  }
  DownloadVerified(*httpClient_, url, imageFile, release.sha256,
                   DownloadWatch{
                       .progress = [this](const DownloadProgress& progress) { LogProgress(progress); },
                       .retry =
                           [this](const DownloadRetry& retry) {
                             logger_.LogDebug(
                                 "Download attempt {Attempt} of {Attempts} from byte {Offset}: the previous "
                                 "attempt ended: {Reason}",
                                 {retry.attempt, retry.maxAttempts, retry.fromByte, retry.reason});
                           },
                   });
  return imageFile;
}

void RustDeskInstallationManager::LogProgress(const DownloadProgress& progress) const {
  if (progress.total && *progress.total > 0) {
    logger_.LogInformation(
        "Downloaded {Received} of {Total} MiB ({Percent}%)",
        {MebibyteText(progress.received), MebibyteText(*progress.total), progress.received * 100 / *progress.total});
  } else {
    logger_.LogInformation("Downloaded {Received} MiB", {MebibyteText(progress.received)});
  }
}

void RustDeskInstallationManager::InstallImage(const PrivateFolder& work, const std::string& imageFile,
                                               bool& removeWork) {
  const std::string mountPoint = work.Path() + "/" + std::string(kMountPointName);
  MakeFolder(mountPoint);
  bool mounted = false;
  const Defer detach([&] {
    // A stopped run still detaches what it mounted, under short limits.
    const StopShield shield;
    if (mounted && !Detach(mountPoint)) {
      removeWork = false;
    }
  });
  try {
    RunTool(layout_.hdiutil,
            {"attach", imageFile, "-mountpoint", mountPoint, "-nobrowse", "-noautoopen", "-readonly", "-verbose"},
            layout_.attachTimeout, true);
  } catch (...) {
    mounted = IsMountedAt(mountPoint);
    throw;
  }
  // An attach that ran out of time counts as success, so the mount point may still be the empty
  // folder made above.
  mounted = IsMountedAt(mountPoint);
  if (!IsPresent(mountPoint)) {
    throw VantrellException("The disk image was not mounted at " + mountPoint + ": nothing is there");
  }
  if (!mounted) {
    throw VantrellException("The disk image was not mounted at " + mountPoint + ": it is not a mount point");
  }
  const std::string bundleInImage = mountPoint + "/RustDesk.app";
  if (!IsFolder(bundleInImage)) {
    throw VantrellException("The disk image mounted at " + mountPoint + " holds no RustDesk.app");
  }
  InstallFromImage(bundleInImage);
}

// The copy goes into a folder of this run that nobody else can enter; only the very folder that was
// made and filled here is swapped in.
void RustDeskInstallationManager::InstallFromImage(const std::string& bundleInImage) {
  struct stat image {};
  if (stat(bundleInImage.c_str(), &image) != 0) {
    ThrowSystemError(errno, "Cannot look at '" + bundleInImage + "'");
  }
  const PrivateFolder staging = PrivateFolder::Make(layout_.applicationsFolder + "/" + std::string(kStagingPrefix) +
                                                    std::string(kRandomLength, 'X'));
  // What is removed on the way out: this run's copy under its current name, none once in place.
  std::string leftover = staging.Path();
  const Defer removeStaging([&] {
    if (!leftover.empty() && staging.IsAt(leftover)) {
      RemoveOwnFolder(leftover);
    }
  });
  RunTool(layout_.cp, {"-R", bundleInImage + "/.", staging.Path()}, layout_.toolTimeout, false);
  staging.SetMode(image.st_mode & 0777);
  const std::string completed = layout_.applicationsFolder + "/" + std::string(kStagingPrefix) + staging.RandomPart() +
                                std::string(kCompletedSuffix);
  Rename(staging.Path(), completed);
  leftover = completed;
  if (!staging.IsAt(completed)) {
    throw VantrellException("The copy of RustDesk at " + staging.Path() +
                            " was replaced by something else before it was put in place; nothing was installed");
  }
  if (!IsPresent(layout_.installedBundle)) {
    Rename(completed, layout_.installedBundle);
    leftover.clear();
    return;
  }
  ExchangePaths(completed, layout_.installedBundle);
  leftover.clear();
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
      RunTool(layout_.hdiutil, args, StopSignal() != 0 ? kDetachTimeoutAfterStop : layout_.toolTimeout, false);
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
    const ProcessResult result = processRunner_.RunProcessAsync(layout_.rm, {"-rf", path}, layout_.toolTimeout, false);
    if (result.ExitCode == 0) {
      return;
    }
    reason = ToolFailureText(layout_.rm, result);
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

void RustDeskInstallationManager::UseRelease(const ReleaseSetting& release) {
  chosenRelease_ = release;
  layout_.releases = {
      {chosenRelease_->version, "aarch64", chosenRelease_->sha256Aarch64},
      {chosenRelease_->version, "x86_64", chosenRelease_->sha256X86_64},
  };
}

std::string_view RustDeskInstallationManager::Version() const {
  return chosenRelease_ ? std::string_view(chosenRelease_->version) : kRustDeskVersion;
}

const RustDeskRelease& RustDeskInstallationManager::Release() const {
  const std::string architecture = layout_.architecture.empty() ? GetArchString() : layout_.architecture;
  for (const RustDeskRelease& release : layout_.releases) {
    if (release.architecture == architecture) {
      return release;
    }
  }
  throw VantrellException("RustDesk " + std::string(Version()) + " has no release for this Mac's architecture, " +
                          architecture);
}

std::string RustDeskInstallationManager::GetDownloadUrl() const {
  const RustDeskRelease& release = Release();
  return layout_.releaseBase + std::string(release.version) + "/" + ImageName(release);
}

std::string RustDeskInstallationManager::GetArchString() { return MachineArchitecture(); }

}  // namespace Vantrell
