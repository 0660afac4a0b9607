#pragma once

// Lists the machine's processes: by parent, which the process runner needs to kill a process tree,
// and by the folder their executable lies in, which tells whether an application runs. Every
// listing is a snapshot; a process may end or start right after it is taken.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Vantrell {

// The ids of every process whose parent process id is `parent`, zombies included. A listing the
// system refuses, or a process that vanishes while it is read, leaves those processes out: the
// callers ignore every error of a tree kill.
std::vector<pid_t> ChildProcessIds(pid_t parent);

// The ids, in ascending order, of every running process (zombies left out) whose executable lies
// inside `folder`, an absolute path without a trailing "/". An executable deleted or moved away
// while it runs still counts where the system says it was started. Processes whose executable the
// system does not show to this process are left out.
std::vector<pid_t> ProcessIdsRunningFrom(const std::string& folder);

// Whether a process of this id runs (a zombie does not).
bool ProcessIsRunning(pid_t pid);

// When the running process of this id started, as a number that only another process started at
// another moment differs in (ticks since the boot on Linux, microseconds since 1970 on macOS):
// with the id, it tells one process from a later one that got the same id. None when no process of
// the id runs.
std::optional<std::uint64_t> ProcessStartTime(pid_t pid);

}  // namespace Vantrell
