#include "run/app.h"

#include <chrono>
#include <thread>
#include <utility>

#include "run/operating_system.h"

namespace Vantrell {

namespace {
// The refusal stays readable for a moment before the process ends.
constexpr std::chrono::milliseconds kRefusalPause{5000};
}  // namespace

App::App(Logger logger, RustDeskInstallationManager& installationManager, RustDeskConfigManager& configManager)
    : logger_(std::move(logger)), installationManager_(installationManager), configManager_(configManager) {}

int App::Run(bool forceInstall) {
  if (!IsMacOS()) {
    logger_.LogInformation("Only Mac OS is supported!");
    std::this_thread::sleep_for(kRefusalPause);
    return -1;
  }
  const InstallationOutcome installation = installationManager_.DownloadAndInstallRustDeskIfNotInstalled(forceInstall);
  const RustDeskConfig settings = configManager_.GetConfig();
  configManager_.WriteConfig(settings);
  return installation == InstallationOutcome::Failed ? kInstallationFailed : 0;
}

}  // namespace Vantrell
