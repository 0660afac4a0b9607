#pragma once

// What the command line asked of one run, built once by Handle from the handler's parameters and
// handed down as one value. A new option is a new member here, read by the one service it is for.

namespace Vantrell {

struct RunOptions {
  // The log shows Debug entries too.
  bool verbose = false;
  // RustDesk is installed even when a copy is in place.
  bool forceInstall = false;
  // RustDesk's launchd jobs are installed and started (root only).
  bool installService = false;
};

}  // namespace Vantrell
