#pragma once

// The run handler that the command line calls once its arguments are in order.
//
// Handle sets the file-creation mask to 022, sets up the logging facility (minimum level Debug when verbose, else
// Information), builds the services of one run in dependency order, each handed its own logger first, and runs the job
// (App::Run). Any failure of building the services or of the run is logged as "An error occurred"
// under the category "Program", with the failure attached, and gives -1. The logging facility is
// shut down before Handle returns, so that last entry always reaches the console.
//
// SIGTERM, SIGINT and SIGHUP stop the run (system/stop_request.h): the step that waits ends, its
// clean-ups run, nothing more is done, and one Error entry "The run was stopped by SIGTERM" (the
// signal's name) under "Program" says so.

namespace Vantrell {

// The command line binds the handler by its parameters, one per option; from here down the options
// travel as one RunOptions.
// 0 after a completed run; 2 (App::kInstallationFailed) when the installation step failed but the
// configuration was written; 3 (App::kServiceFailed) when RustDesk is in place and the settings are
// written but its service could not be installed, started or restarted; 1 (App::kWrongUse) when a
// run that is not root's asks for the service; -1 when the system is not macOS or the run failed;
// 128 plus the signal's number after a stop (143 for SIGTERM), whatever else happened.
int Handle(bool verbose, bool forceInstall, bool installService);

}  // namespace Vantrell
