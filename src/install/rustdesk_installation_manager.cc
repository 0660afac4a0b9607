#include "install/rustdesk_installation_manager.h"

#include <sys/stat.h>

#include <exception>
#include <utility>

#include "install/vantrell_exception.h"
#include "install/verified_download.h"

namespace Vantrell {
namespace {

bool IsFile(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 && !S_ISDIR(status.st_mode);
}

bool IsFolder(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace

RustDeskInstallationManager::RustDeskInstallationManager(Logger logger, ProcessAsyncHelper& processRunner,
                                                         InstallerLayout layout)
    : logger_(std::move(logger)),
      processRunner_(processRunner),
      layout_(std::move(layout)) {}

void RustDeskInstallationManager::DownloadAndInstallRustDeskIfNotInstalled(bool forceInstall) {
  if (IsRustDeskInstalled()) {
    if (!forceInstall) {
      logger_.LogInformation("RustDesk is already installed - Skipping download and install");
      return;
    }
    logger_.LogInformation("RustDesk is already installed - '--force-install' parameter is true, installing");
  } else {
    logger_.LogInformation("RustDesk not installed, downloading and installing version {Version}", {kRustDeskVersion});
  }
  try {
    DownloadAndInstallRustDeskDmg();
  } catch (...) {
    logger_.LogError(std::current_exception(), "Failed to download and install RustDesk");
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
  const std::string url = GetDownloadUrl();
  logger_.LogDebug("Downloading {Url} to {Path}", {url, layout_.imageFile});
  if (!httpClient_) {
    httpClient_.emplace(HttpClientSettings{layout_.caCertificateFile, layout_.requestTimeout});
  }
  DownloadVerified(*httpClient_, url, layout_.imageFile, layout_.imageSha256);

  std::exception_ptr failure;
  try {
    InstallFromImage();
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

void RustDeskInstallationManager::InstallFromImage() {
  // An attach that runs out of time may still have mounted the image; it counts as success.
  RunTool("hdiutil", {"attach", layout_.imageFile, "-mountpoint", layout_.mountPoint, "-verbose"},
          layout_.attachTimeout, true);
  // Without a bundle to copy, removing the installed one would leave the Mac with none.
  if (!IsFolder(layout_.bundleInImage)) {
    throw VantrellException("The disk image mounted at " + layout_.mountPoint + " holds no RustDesk.app");
  }
  RunTool("rm", {"-rf", layout_.installedBundle}, layout_.toolTimeout, false);
  RunTool("cp", {"-R", layout_.bundleInImage, layout_.copyTarget}, layout_.toolTimeout, false);
}

void RustDeskInstallationManager::RunTool(const std::string& tool, const std::vector<std::string>& args,
                                          std::chrono::milliseconds timeout, bool timeoutCountsAsSuccess) {
  const ProcessResult result = processRunner_.RunProcessAsync(tool, args, timeout, timeoutCountsAsSuccess);
  if (result.ExitCode != 0) {
    throw VantrellException(tool + " returned exit code " +
                            (result.ExitCode ? std::to_string(*result.ExitCode) : std::string()));
  }
}

std::string RustDeskInstallationManager::GetDownloadUrl() const {
  return layout_.releaseBase + kRustDeskVersion + "/rustdesk-" + kRustDeskVersion + "-" + GetArchString() + ".dmg";
}

std::string RustDeskInstallationManager::GetArchString() { return kRustDeskArchitecture; }

}  // namespace Vantrell
