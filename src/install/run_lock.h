#pragma once

// The lock file that runs on one Mac take turns on (system/lock_file.h), /Applications/.vantrell.lock:
// the installation holds it from after its download to its end, and a run as root holds it again
// for RustDesk's service and the settings that its jobs read, so that two runs never stop, start
// or load the same job at once.
//
// A run waits at most kRunLockWaitLimit for another to release it. The longest the other run holds
// it is an installation, about 470 s when a killed run left a mount and a copy (see
// install/rustdesk_installation_manager.h), and it may take the lock again at once for its service
// step, at most about 120 s: two questions to launchd, two bootouts, the 10 s its jobs get to end,
// two bootstraps and two enables, each launchctl call within 10 s and up to 3 s more when it is
// killed, and the 2 s RustDesk's agent at the login window gets to stop. Ten minutes is longer than
// both together, so a waiting run only gives up when the other one hangs outside its own limits.

#include <chrono>
#include <string>
#include <string_view>

#include "logging/logging.h"
#include "system/lock_file.h"

namespace Vantrell {

inline constexpr std::string_view kRunLockFileName = ".vantrell.lock";
inline constexpr std::chrono::milliseconds kRunLockWaitLimit = std::chrono::minutes(10);

// Takes the lock file of the applications folder, waiting at most `limit` when another run holds
// it, with one Information entry then. Throws a VantrellException when the limit passes ("Another
// run still held the lock on /Applications after 600 seconds; " and `outcome`), what
// LockFile::Open throws for a refused file, and the StopFailure on a stop request.
LockFile TakeRunLock(const Logger& logger, const std::string& lockFile, const std::string& applicationsFolder,
                     std::chrono::milliseconds limit, std::string_view outcome);

}  // namespace Vantrell
