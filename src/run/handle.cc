#include "run/handle.h"

#include <sys/stat.h>

#include <exception>
#include <utility>

#include "config/rustdesk_config_manager.h"
#include "install/rustdesk_installation_manager.h"
#include "install/rustdesk_service.h"
#include "logging/logging.h"
#include "process/process_async_helper.h"
#include "run/app.h"
#include "run/run_options.h"
#include "run/settings_step.h"
#include "system/stop_request.h"

namespace Vantrell {

namespace {

// The composition root of one run: one of each service. Members are built in declaration order,
// which is the order of their dependencies, and torn down in reverse.
class Services {
 public:
  explicit Services(LoggingFacility& logging)
      : processAsyncHelper_(logging.GetLogger("Vantrell.ProcessAsyncHelper")),
        installationManager_(logging.GetLogger("Vantrell.RustDeskInstallationManager"), processAsyncHelper_),
        configManager_(logging.GetLogger("Vantrell.RustDeskConfigManager")),
        service_(logging.GetLogger("Vantrell.RustDeskService"), processAsyncHelper_),
        settingsStep_(logging.GetLogger("Vantrell.SettingsStep"), configManager_, service_),
        app_(logging.GetLogger("Vantrell.App"), installationManager_, configManager_, service_, settingsStep_) {}

  App& GetApp() { return app_; }

 private:
  ProcessAsyncHelper processAsyncHelper_;
  RustDeskInstallationManager installationManager_;
  RustDeskConfigManager configManager_;
  RustDeskService service_;
  SettingsStep settingsStep_;
  App app_;
};

int Run(const RunOptions& runOptions) {
  // The installed bundle and a created client configuration file get the usual modes (folders 755,
  // files 644) whatever mask the caller left: a device manager's agent may run with 077.
  ::umask(022);
  // Before anything waits, and kept until the last entry is written: a second signal during the
  // clean-ups changes nothing.
  const StopSignals stopSignals;
  // Outside the guard: a facility that cannot be set up leaves nothing to report through.
  LoggingOptions loggingOptions;
  loggingOptions.minimumLevel = runOptions.verbose ? LogLevel::Debug : LogLevel::Information;
  LoggingFacility logging(std::move(loggingOptions));
  int result = -1;
  try {
    Services services(logging);
    result = services.GetApp().Run(runOptions);
  } catch (const StopFailure&) {
    // Reported below, like a stop that came when nothing waited (during the configuration's write).
  } catch (...) {
    logging.GetLogger("Program").LogError(std::current_exception(), "An error occurred");
    result = -1;
  }
  if (const int signal = StopSignal(); signal != 0) {
    const LogValue values[] = {LogValue(SignalName(signal))};
    logging.GetLogger("Program").Log(LogLevel::Error, "The run was stopped by {Signal}", values);
    return 128 + signal;
  }
  return result;
}

}  // namespace

int Handle(bool verbose, bool forceInstall, bool installService) {
  return Run(RunOptions{verbose, forceInstall, installService});
}

}  // namespace Vantrell
