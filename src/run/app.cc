#include "run/app.h"

#include <unistd.h>

#include <chrono>
#include <set>
#include <string>
#include <utility>

#include "process/process_list.h"
#include "system/operating_system.h"
#include "system/stop_request.h"

namespace Vantrell {

namespace {

// The refusal stays readable for a moment before the process ends.
constexpr std::chrono::milliseconds kRefusalPause{5000};

}  // namespace

App::App(Logger logger, RustDeskInstallationManager& installationManager, RustDeskConfigManager& configManager,
         RustDeskService& service, SettingsStep& settingsStep)
    : logger_(std::move(logger)),
      installationManager_(installationManager),
      configManager_(configManager),
      service_(service),
      settingsStep_(settingsStep) {}

int App::Run(const RunOptions& options) {
  if (options.installService && ::geteuid() != 0) {
    logger_.Log(LogLevel::Error, "Installing RustDesk's service needs root", {});
    return kWrongUse;
  }
  if (!IsMacOS()) {
    logger_.LogInformation("Only Mac OS is supported!");
    WaitUnlessStopped(kRefusalPause);
    return -1;
  }
  // The settings file names the release to install, so it is read first; what is wrong with its
  // server settings is reported after the installation, by GetConfig.
  const Settings settings = configManager_.LoadSettings();
  if (settings.release) {
    installationManager_.UseRelease(*settings.release);
  }
  // launchd runs the bundle as root: a copy of another account's must never take its place.
  if (::geteuid() != 0 && service_.HasPropertyList(LaunchdJob::Daemon)) {
    installationManager_.ForbidInstallation("RustDesk's service is installed, and launchd runs " +
                                            installationManager_.InstalledBundle() +
                                            " as root: only a run as root may replace it");
  }
  // Replacing the bundle moves a running RustDesk's executable away, where a later look would no
  // longer find it: RustDesk is looked for before the installation.
  const std::vector<pid_t> runningBefore = ProcessIdsRunningFrom(installationManager_.InstalledBundle());
  const InstallationOutcome installation =
      installationManager_.DownloadAndInstallRustDeskIfNotInstalled(options.forceInstall);
  const RustDeskConfig server = configManager_.GetConfig(settings);
  // A stopped run writes no configuration.
  ThrowIfStopped();
  const SettingsOutcome outcome =
      settingsStep_.Run(server, options.installService, installation == InstallationOutcome::Installed);
  if (outcome.changed) {
    WarnOfRunningRustDesk(runningBefore, outcome.runningDuringWrite);
  }
  return installation == InstallationOutcome::Failed ? kInstallationFailed : outcome.serviceFailed ? kServiceFailed : 0;
}

// RustDesk keeps its settings in memory and writes them back itself: a copy that runs on may undo
// the new ones. It is not stopped (an administrator may be connected through it), only named.
// What RustDesk's service started again after the write has the new settings, and is not named.
void App::WarnOfRunningRustDesk(const std::vector<pid_t>& runningBefore,
                                const std::vector<pid_t>& runningDuringWrite) const {
  std::set<pid_t> running;
  for (const std::vector<pid_t>* seen : {&runningBefore, &runningDuringWrite}) {
    for (const pid_t pid : *seen) {
      if (ProcessIsRunning(pid)) {
        running.insert(pid);
      }
    }
  }
  if (running.empty()) {
    return;
  }
  std::vector<std::string> ids;
  for (const pid_t pid : running) {
    ids.push_back(std::to_string(pid));
  }
  logger_.LogWarning(
      "RustDesk is running (process ids {ProcessIds}); it must be quit and started again to use "
      "the new settings",
      {std::move(ids)});
}

}  // namespace Vantrell
