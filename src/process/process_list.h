#pragma once

// Lists the machine's processes: by parent, which the process runner needs to kill a process tree,
// by the folder their executable lies in, which tells whether an application runs, and by their
// executable, with what a run as root checks before it signals one. Every listing is a snapshot; a
// process may end or start right after it is taken.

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

struct ProcessDetails {
  pid_t pid = 0;
  // The effective user id.
  uid_t user = 0;
  // When it started, in the system's own units: another process that later gets the same id has
  // another start time.
  std::uint64_t startTime = 0;
  // Stopped by a signal (SIGSTOP), so that it runs no further until it is continued.
  bool stopped = false;
  // Its arguments, the first being the name it was started by; empty when the system does not
  // show them to this process.
  std::vector<std::string> arguments;

  bool operator==(const ProcessDetails&) const = default;
};

// Each running or stopped process (zombies left out) whose executable is `executable`, an absolute
// path, in ascending order of ids. Processes the system does not describe to this process are left
// out.
std::vector<ProcessDetails> ProcessesOf(const std::string& executable);

// The process of this id, when it is one of `executable`'s.
std::optional<ProcessDetails> ProcessOf(pid_t pid, const std::string& executable);

}  // namespace Vantrell
