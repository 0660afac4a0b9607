#pragma once

// The job of one run: on macOS, have RustDesk installed when needed and write the user's RustDesk
// client configuration; on any other system, do nothing but say so.
//
// App holds references to the installer and the configuration manager it is given and nothing
// else. After writing the configuration it warns, naming their process ids, of RustDesk processes
// (an executable inside /Applications/RustDesk.app) that ran before the installation and still
// run, or run now: they must be quit and started again to use the new settings. Run catches nothing: a failure of the
// installer's probe, of loading the settings or of writing the configuration file ends the run and is passed on to the
// caller, and so does a stop request (system/stop_request.h), seen by the installer's waits, by the pause, and once
// more before the configuration is written.

#include <sys/types.h>

#include <vector>

#include "config/rustdesk_config_manager.h"
#include "install/rustdesk_installation_manager.h"
#include "logging/logging.h"
#include "run/run_options.h"

namespace Vantrell {

class App {
 public:
  App(Logger logger, RustDeskInstallationManager& installationManager, RustDeskConfigManager& configManager);

  // After the installation step and the configuration file: 0, or kInstallationFailed when the
  // installation step failed (the configuration is written all the same). -1 on any system but
  // macOS, after the message "Only Mac OS is supported!" and a pause of 5 seconds. kWrongUse at once,
  // after one Error and before anything else, when a run that is not root's asks for the service.
  int Run(const RunOptions& options);

  // Wrong arguments: the run did nothing.
  static constexpr int kWrongUse = 1;

  // A device manager that sees only the exit status must learn that RustDesk is not in place.
  static constexpr int kInstallationFailed = 2;

 private:
  void WarnOfRunningRustDesk(const std::vector<pid_t>& runningBefore) const;

  Logger logger_;
  RustDeskInstallationManager& installationManager_;
  RustDeskConfigManager& configManager_;
};

}  // namespace Vantrell
