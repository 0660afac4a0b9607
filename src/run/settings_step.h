#pragma once

// The run's settings step: RustDesk's settings written so that they hold while RustDesk runs, and,
// when asked, RustDesk's service installed and started (install/rustdesk_service.h).
//
// RustDesk's processes keep their settings in memory and rewrite their files whole, so settings
// written under a running job do not hold, and restarting the jobs ends every remote session. A
// run as root therefore, under the run's lock (install/run_lock.h):
// - ends an agent of root's that a killed run left stopped;
// - with installService, installs the property lists while root alone can change the bundle (else
//   one Error naming --force-install true);
// - restarts nothing unless something the jobs read changed: the bundle (an installation
//   happened), a property list, or the settings (config/rustdesk_config_manager.h, SettingsDiffer);
// - when something changed, asks launchd which jobs are loaded (the daemon, and the agent in the
//   console user's session when that user's settings are written), boots them out, waits at most
//   10 s for their processes to end, writes root's copy (held under the login window's agent) and
//   the user's, records the settings as applied when nothing of the jobs ran on, and bootstraps
//   what it booted out, the daemon first. Agents of other sessions are named in one Warning;
// - puts back every job it stopped whatever happens, a failure or a stop request, the put-back
//   shielded from the stop;
// - bootstraps the jobs whose lists exist and that are not loaded: enabled first with
//   installService, else left alone when launchd says they are disabled;
// - and, once the lock is released, reads the Mac's RustDesk ID when the daemon runs and root alone
//   can change the bundle: one Information entry "RustDesk ID: 123456789", or one Warning.
// A run as root on a Mac without RustDesk's property lists, asked for no service, has no job to
// stop: it takes no lock, writes the settings and records them. A run of another user writes the
// settings and, when they change while RustDesk's property lists exist, warns that RustDesk's
// service will replace them.
//
// Each failure of the service is one Error and makes the outcome's serviceFailed true; the settings
// are written all the same. A failure of writing the settings, and a stop request, reach the caller
// once the jobs are back.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "config/rustdesk_config_manager.h"
#include "install/rustdesk_service.h"
#include "logging/logging.h"

namespace Vantrell {

struct SettingsOutcome {
  // What RustDesk runs with had to change, so a RustDesk that still runs must be named.
  bool changed = false;
  // RustDesk's service could not be installed, started, stopped or put back.
  bool serviceFailed = false;
  // RustDesk's processes that ran while the settings were written, which keep the old ones.
  std::vector<pid_t> runningDuringWrite = {};
};

class SettingsStep {
 public:
  SettingsStep(Logger logger, RustDeskConfigManager& configManager, RustDeskService& service);

  // installed: this run installed the bundle.
  SettingsOutcome Run(const RustDeskConfig& settings, bool installService, bool installed);

 private:
  SettingsOutcome RunWithoutService(const RustDeskConfig& settings, const SettingsTargets& targets, bool hasService);
  SettingsOutcome RunAsRoot(const RustDeskConfig& settings, const SettingsTargets& targets, bool installService,
                            bool installed);
  void ReportId();

  Logger logger_;
  RustDeskConfigManager& configManager_;
  RustDeskService& service_;
};

}  // namespace Vantrell
