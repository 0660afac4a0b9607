#include "install/rustdesk_installation_manager.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <thread>
#include <utility>

#include "base/fd_io.h"
#include "base/text.h"
#include "base/vantrell_exception.h"
#include "install/verified_download.h"
#include "system/machine_architecture.h"
#include "system/mount_point.h"
#include "system/path_exchange.h"
#include "system/system_proxy.h"

namespace Vantrell {
namespace {

constexpr std::chrono::milliseconds kLockPollInterval{200};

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

// "cp returned exit code 1: No space left on device"; nothing follows the final space of
// "returned exit code " after a time-out.
std::string ToolFailureText(const std::string& tool, const ProcessResult& result) {
  std::string text = tool + " returned exit code " + (result.ExitCode ? std::to_string(*result.ExitCode) : "");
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
    logger_.LogInformation("RustDesk not installed, downloading and installing version {Version}", {Version()});
  }
  return Guarded([&] { DownloadAndInstallRustDeskDmg(); }) ? InstallationOutcome::Installed
                                                           : InstallationOutcome::Failed;
}

bool RustDeskInstallationManager::Guarded(const std::function<void()>& step) {
  try {
    step();
    return true;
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
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(kLockPollInterval, deadline - now));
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
    processRunner_.RunProcessAsync("hdiutil", {"detach", layout_.mountPoint}, layout_.toolTimeout, false);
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

void RustDeskInstallationManager::LogProgress(const DownloadProgress& progress) const {
  if (progress.total && *progress.total > 0) {
    logger_.LogInformation(
        "Downloaded {Received} of {Total} MiB ({Percent}%)",
        {MebibyteText(progress.received), MebibyteText(*progress.total), progress.received * 100 / *progress.total});
  } else {
    logger_.LogInformation("Downloaded {Received} MiB", {MebibyteText(progress.received)});
  }
}

void RustDeskInstallationManager::InstallFromImage(std::optional<std::uint64_t> mountPointDeviceBefore) {
  // An attach that ran out of time counts as success, so what is at the mount point now may be a
  // folder someone made or a volume mounted before: neither is this image.
  RequireFreshMount(mountPointDeviceBefore);
  if (!IsFolder(layout_.bundleInImage)) {
    throw VantrellException("The disk image mounted at " + layout_.mountPoint + " holds no RustDesk.app");
  }
  const ProcessResult copy = processRunner_.RunProcessAsync("cp", {"-R", layout_.bundleInImage, layout_.stagingBundle},
                                                            layout_.toolTimeout, false);
  if (copy.ExitCode != 0) {
    RemoveLeftover(layout_.stagingBundle);
    throw VantrellException(ToolFailureText("cp", copy));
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
    throw VantrellException(ToolFailureText(tool, result));
  }
}

void RustDeskInstallationManager::RemoveLeftover(const std::string& path) {
  std::string reason;
  try {
    const ProcessResult result = processRunner_.RunProcessAsync("rm", {"-rf", path}, layout_.toolTimeout, false);
    if (result.ExitCode == 0) {
      return;
    }
    reason = ToolFailureText("rm", result);
  } catch (...) {
    reason = FailureText(std::current_exception());
  }
  logger_.LogWarning("Could not remove {Path}: {Reason}", {path, reason});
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

std::string RustDeskInstallationManager::ImageFile(const RustDeskRelease& release) const {
  return layout_.imageFolder + ImageName(release);
}

std::string RustDeskInstallationManager::GetDownloadUrl() const {
  const RustDeskRelease& release = Release();
  return layout_.releaseBase + std::string(release.version) + "/" + ImageName(release);
}

std::string RustDeskInstallationManager::GetArchString() { return MachineArchitecture(); }

}  // namespace Vantrell
