#pragma once

// The job of one run: on macOS, have RustDesk installed when needed, write the user's RustDesk
// client configuration so that it holds while RustDesk runs, and, when asked, install and start
// RustDesk's service (run/settings_step.h); on any other system, do nothing but say so.
//
// App holds references to the services it is given and nothing else. A run that is not root's
// does not replace a bundle that RustDesk's service runs as root. After the settings step, when the
// settings RustDesk runs with had to change, it warns, naming their process ids, of RustDesk
// processes (an executable inside /Applications/RustDesk.app) that ran before the installation or
// while the settings were written and still run: they must be quit and started again to use the
// new settings. Run catches nothing: a failure of the installer's probe, of loading the settings or
// of writing the configuration file ends the run and is passed on to the caller, and so does a stop
// request (system/stop_request.h), seen by the installer's waits, by the pause, by the service's
// steps and once more before the configuration is written.

#include <sys/types.h>

#include <vector>

#include "config/rustdesk_config_manager.h"
#include "install/rustdesk_installation_manager.h"
#include "install/rustdesk_service.h"
#include "logging/logging.h"
#include "run/run_options.h"
#include "run/settings_step.h"

namespace Vantrell {

class App {
 public:
  App(Logger logger, RustDeskInstallationManager& installationManager, RustDeskConfigManager& configManager,
      RustDeskService& service, SettingsStep& settingsStep);

  // After the installation step, the configuration file and the service: 0; kInstallationFailed when
  // the installation step failed (the configuration is written all the same), else kServiceFailed
  // when RustDesk's service could not be installed, started or restarted. -1 on any system but
  // macOS, after the message "Only Mac OS is supported!" and a pause of 5 seconds. kWrongUse at once,
  // after one Error and before anything else, when a run that is not root's asks for the service.
  int Run(const RunOptions& options);

  // Wrong arguments: the run did nothing.
  static constexpr int kWrongUse = 1;
  // A device manager that sees only the exit status must learn that RustDesk is not in place.
  static constexpr int kInstallationFailed = 2;
  // RustDesk is in place and the settings are written, but its service does not run as it should.
  static constexpr int kServiceFailed = 3;

 private:
  void WarnOfRunningRustDesk(const std::vector<pid_t>& runningBefore,
                             const std::vector<pid_t>& runningDuringWrite) const;

  Logger logger_;
  RustDeskInstallationManager& installationManager_;
  RustDeskConfigManager& configManager_;
  RustDeskService& service_;
  SettingsStep& settingsStep_;
};

}  // namespace Vantrell
